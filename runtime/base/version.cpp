#include "runtime/base/version.h"
