#include <cstdio>
int main() {
  std::fprintf(stderr, "vmengine: start-up is not built yet\n");
  return 1;
}
