/* A small shared library that the foreign-function script tests call. */
#include <stddef.h>
#include <stdint.h>

uint8_t echo_uint8(uint8_t x) { return x; }
int8_t echo_sint8(int8_t x) { return x; }
uint16_t echo_uint16(uint16_t x) { return x; }
int16_t echo_sint16(int16_t x) { return x; }
uint32_t echo_uint32(uint32_t x) { return x; }
int32_t echo_sint32(int32_t x) { return x; }
uint64_t echo_uint64(uint64_t x) { return x; }
int64_t echo_sint64(int64_t x) { return x; }
unsigned char echo_uchar(unsigned char x) { return x; }
float echo_float(float x) { return x; }
double echo_double(double x) { return x; }

/* Every integer width in one call, summed. */
int64_t sum_widths(uint8_t a, int8_t b, uint16_t c, int16_t d, uint32_t e, int32_t f, uint64_t g, int64_t h)
{
    return (int64_t)a + b + c + d + e + f + (int64_t)g + h;
}

struct point {
    int32_t x;
    int32_t y;
    double w;
};

double point_sum(const struct point* p) { return p->x + p->y + p->w; }

void point_scale(struct point* p, int32_t k)
{
    p->x *= k;
    p->y *= k;
    p->w *= k;
}

static char greeting[] = "from C";

void fill_slot(void** slot) { *slot = greeting; }
const char* pass_pointer(const char* p) { return p; }
int32_t is_null(const void* p) { return p == NULL; }
const char* null_text(void) { return NULL; }

static int32_t finished = 0;

/* Calls back n times with the index and its square; notes that it ran to
   its end. */
int32_t call_many(void (*f)(int32_t, int64_t), int32_t n)
{
    finished = 0;
    for (int32_t i = 0; i < n; i++)
        f(i, (int64_t)i * i);
    finished = 1;
    return n;
}

int32_t ran_to_end(void) { return finished; }

/* A struct whose first field is a pointer: the callback or the text it
   holds. */
int32_t call_in_struct(void (**slot)(int32_t, int64_t), int32_t n) { return call_many(*slot, n); }
const char* text_in(const char** slot) { return *slot; }
