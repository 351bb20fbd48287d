#pragma once
// The instruction families' shared test rigs, one include for a family's
// tests. Each rig builds on the one before it: the call tests' rig (the
// production table, single steps of a block entered by hand), the load and
// transfer rig (areas by name, OB 121, the fault record), the value, contact
// and count rigs on top of it, and the arithmetic tables. A rig that only
// one family uses stays in that family's tests folder.
#include "testing/cpu/arith_rig.h"
#include "testing/cpu/contact_rig.h"
#include "testing/cpu/count_rig.h"
#include "testing/cpu/flow_rig.h"
#include "testing/cpu/load_transfer_rig.h"
#include "testing/cpu/read_error_checks.h"
#include "testing/cpu/value_rig.h"
