# Run by gdb over fiber_probe: at every instruction of both switches, prints a backtrace
# between "--- backtrace" lines, then lets the program end.
import gdb

gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("break race_fiber_switch")
gdb.execute("run")
for switch in range(2):
    end = int(gdb.parse_and_eval("(long)&race_fiber_switch + 0"))
    while True:
        pc = int(gdb.parse_and_eval("$pc"))
        print("--- backtrace at race_fiber_switch+%d" % (pc - end))
        gdb.execute("bt")
        instruction = gdb.execute("x/i $pc", to_string=True)
        gdb.execute("stepi")
        if "ret" in instruction.split(":", 1)[-1]:
            break
    gdb.execute("continue")
print("--- done")
