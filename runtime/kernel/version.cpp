#include "runtime/kernel/version.h"
