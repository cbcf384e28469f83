// Images: making, copying and freeing.
#include "script/core/image.h"

#include <cstring>

#include "script/core/free_ops.h"
#include "script/core/memory.h"
#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/vm/state.h"

// Largest pixel byte count an image may ask for: what one allocation can
// give at most.
static constexpr uint64_t IMAGE_BYTES_LIMIT = static_cast<uint64_t>(PTRDIFF_MAX);

[[noreturn]] static void bad_size(interpreter_state* Z, int64_t width, int64_t height)
{
    // The error names the size as a pair, width first, with the values as they were asked for,
    // negative ones included.
    tvalue size{};
    size.datatype = DT_PAIR;
    size.w0.integer = width;
    size.w1.integer = height;
    cannot_make(Z, DT_IMAGE, &size);
}

image_instance* make_image(interpreter_state* Z, const uint8_t* pixels, int64_t width, int64_t height)
{
    if (width < 0 || height < 0)
        bad_size(Z, width, height);
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height);
    // Dividing the limit avoids a product that could wrap: for a width of 3 the height may be at
    // most the limit divided by 12. A width of 0 is tested first, since it would divide by zero,
    // and gives an image of 0 bytes at any height.
    if (w != 0 && h > IMAGE_BYTES_LIMIT / 4 / w)
        bad_size(Z, width, height);
    const uint64_t bytes = w * h * 4;
    check_value_bytes(Z, bytes);

    auto* image = static_cast<image_instance*>(z_calloc_(Z, sizeof(image_instance)));
    image_body* body = nullptr;
    try {
        body = static_cast<image_body*>(z_calloc_(Z, sizeof(image_body)));
        body->pixels = static_cast<uint8_t*>(z_calloc_(Z, bytes));
    } catch (...) {
        // Nothing else refers to the two records yet, so a failed allocation has to free them here
        // before the jump goes on.
        z_free_(Z, body, sizeof(image_body));
        z_free_(Z, image, sizeof(image_instance));
        throw;
    }
    // Without source pixels the zeroed allocation stands as it is.
    if (pixels && bytes)
        std::memcpy(body->pixels, pixels, bytes);
    body->task_id = running_task_id(Z);
    body->width = w;
    body->height = h;
    // The one reference is the instance made below; free_image counts it down.
    body->references = 1;
    init_header(&image->header, DT_IMAGE, running_task_id(Z));
    image->body = body;
    image->reserved = 0;
    return image;
}

image_instance* copy_image(interpreter_state* Z, const image_instance* image)
{
    const image_body* b = image->body;
    image_instance* copy =
        make_image(Z, b->pixels, static_cast<int64_t>(b->width), static_cast<int64_t>(b->height));
    // make_image leaves its result out of the journal, so the copy is entered here.
    enter_new(Z, &copy->header);
    return copy;
}

void free_image(interpreter_state* Z, image_instance* image)
{
    image_body* body = image->body;
    // Only the last instance takes the body along. The pixels go first, because image_bytes reads
    // width and height from the body.
    if (--body->references <= 0) {
        z_free_(Z, body->pixels, image_bytes(body));
        z_free_(Z, body, sizeof(image_body));
    }
    z_free_(Z, image, sizeof(image_instance));
}
