// The translation unit that compiles the test executables' precompiled header (halvane_test_levers
// in halvane.cmake); the program itself does nothing and is never run.
int main() { return 0; }
