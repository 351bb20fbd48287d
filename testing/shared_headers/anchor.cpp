// The program that carries the test programs' shared precompiled headers
// (testing/test_headers.h); it does nothing.
int main() { return 0; }
