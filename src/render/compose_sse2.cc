#include "render/compose_kernels.h"
namespace vm::kernels {
const Kernels* Sse2Kernels() { return nullptr; }
}
