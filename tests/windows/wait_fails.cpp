// Linked into a test build of race-demo.exe in place of two imports: a WaitForMultipleObjects
// that fails at once, as a wait given a bad handle would, and a CloseHandle that ends the
// process with status 3 when it is handed a thread that is still running. With them the
// program shows whether it still waits for every worker before it releases them and lets
// the shared string go.
#include <windows.h>

#include <cstring>

namespace {

DWORD WINAPI failingWait(DWORD, HANDLE const*, BOOL, DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

typedef BOOL(WINAPI* CloseFunction)(HANDLE);

BOOL WINAPI checkingClose(HANDLE handle) {
  DWORD code = 0;
  if (GetExitCodeThread(handle, &code) && code == STILL_ACTIVE) {
    char const message[] = "wait-fails: a running thread's handle was released\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, sizeof message - 1, &written, nullptr);
    ExitProcess(3);
  }
  auto const close = reinterpret_cast<CloseFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CloseHandle")));
  return close(handle);
}

}  // namespace

// The import address slots the program's calls go through; defining them here keeps the
// linker from taking the kernel's.
extern "C" {
void* waitImport __asm__("__imp__WaitForMultipleObjects@16") =
    reinterpret_cast<void*>(&failingWait);
void* closeImport __asm__("__imp__CloseHandle@4") = reinterpret_cast<void*>(&checkingClose);
}
