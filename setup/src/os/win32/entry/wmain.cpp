// Process entry of the Windows program. It is linked with -municode, so the C runtime
// calls wmain; the arguments are read again through os::command_line_args, which keeps
// the entry the same on both builds.
int zarvo_main();

int wmain(int, wchar_t**) {
  return zarvo_main();
}
