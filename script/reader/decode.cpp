// The literal decoders of the reader, writing into the state's decode buffer.
#include "script/reader/decode.h"

#include <cstdint>

#include "script/core/format.h"
#include "script/core/memory.h"
#include "script/vm/state.h"

namespace {

void reserve_decode_buffer(interpreter_state* Z, size_t length)
{
    const uint64_t need = uint64_t{length} + 1;
    if (need <= Z->decode_buffer_size)
        return;
    // The size is kept in 32 bits: a longer literal is refused as too big.
    const uint64_t bytes = need > UINT32_MAX ? REFUSED_SIZE_1 : need;
    Z->decode_buffer = static_cast<char*>(z_realloc_(Z, Z->decode_buffer, Z->decode_buffer_size, bytes));
    Z->decode_buffer_size = static_cast<uint32_t>(need);
}

}  // namespace

size_t input2str(interpreter_state* Z, const char* text, size_t length)
{
    reserve_decode_buffer(Z, length);
    return input2str(Z->decode_buffer, text, length);
}

size_t input2file(interpreter_state* Z, const char* text, size_t length)
{
    reserve_decode_buffer(Z, length);
    return input2file(Z->decode_buffer, text, length);
}
