// Process entry of the twin. The arguments are read again through
// os::command_line_args, which keeps the entry the same on both builds.
int zarvo_main();

int main(int, char**) {
  return zarvo_main();
}
