// Images: width x height pixels of 4 bytes, row after row, in a body that
// several image! values share.
#pragma once

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;

struct image_body {
    uint8_t* pixels;
    int64_t task_id;  // the task that made it
    uint64_t width;   // pixels
    uint64_t height;  // rows
    int32_t references;
};

struct image_instance {
    instance_header header;
    image_body* body;
    uint64_t reserved;  // 0 when made
};

inline image_instance* image_of(const tvalue* v) { return reinterpret_cast<image_instance*>(v->w0.header); }

inline tvalue image_value(image_instance* image)
{
    tvalue v{};
    v.w0.header = &image->header;
    v.datatype = DT_IMAGE;
    return v;
}

// Bytes of the pixels of a width x height image.
inline uint64_t image_bytes(const image_body* body) { return body->width * body->height * 4; }

// A new image with a new body: a copy of width x height x 4 bytes from
// `pixels`, or zeroed when `pixels` is null. A negative dimension, or a byte
// count that overflows or that no allocation can give, raises
// script/bad-make-arg naming the size as a pair. Not journalled.
image_instance* make_image(interpreter_state* Z, const uint8_t* pixels, int64_t width, int64_t height);

// A journalled image of the same size with its own copy of the pixels.
image_instance* copy_image(interpreter_state* Z, const image_instance* image);
