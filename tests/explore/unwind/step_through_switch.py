# Run by gdb over fiber_probe: at every instruction of the switches into a fiber
# (race_fiber_switch) and out of it (race_suspend_here), prints a backtrace between
# "--- backtrace" lines, then lets the program end.
import gdb

gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("break race_fiber_switch")
gdb.execute("break race_suspend_here")
gdb.execute("run")
for switch in range(3):
    start = int(gdb.parse_and_eval("$pc"))
    name = gdb.execute("info symbol $pc", to_string=True).split()[0]
    while True:
        pc = int(gdb.parse_and_eval("$pc"))
        print("--- backtrace at %s+%d" % (name, pc - start))
        gdb.execute("bt")
        instruction = gdb.execute("x/i $pc", to_string=True)
        gdb.execute("stepi")
        if "ret" in instruction.split(":", 1)[-1]:
            break
    gdb.execute("continue")
print("--- done")
