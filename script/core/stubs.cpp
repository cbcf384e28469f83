// Stubs for the free operations and content walks of datatypes that cannot
// be made yet. None of them is reachable until its datatype exists: the
// change that builds a datatype deletes its stubs here and defines them beside
// the datatype's record (signatures in script/core/free_ops.h).
#include "script/core/free_ops.h"




// Closing a node! child lives with the boot code in the VM library, which
// installs it here; nothing can make a node! without that code linked in.
int (*close_node_state)(interpreter_state* parent, interpreter_state* child) = nullptr;
int zarn_close_internal(interpreter_state* parent, interpreter_state* child)
{
    return close_node_state ? close_node_state(parent, child) : 0;
}
