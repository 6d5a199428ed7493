#include "render/compose_kernels.h"
namespace vm::kernels {
const Kernels* Avx2Kernels() { return nullptr; }
}
