// rirazo: the command-line client for the MOX object-storage service.
#include <cstdio>

int main() {
  std::fputs("rirazo v0.2.5\n", stdout);
  return 0;
}
