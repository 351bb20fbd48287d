#include "runtime/kernel/installers.h"

namespace vanrix {

// Each instruction family replaces its installer here with its own, in its
// directory under runtime/instructions. Until then an installer enters
// nothing and its opcodes stay undefined instructions.

}  // namespace vanrix
