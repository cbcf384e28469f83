/*
 * Does the vector and column-major matrix arithmetic on plain float arrays owned by the caller,
 * and keeps no state between calls. Where the result may share storage with an input, it is worked
 * out in locals first and stored at the end.
 */
#include "gui/matrix.h"

#include <cmath>
#include <cstring>

float vector3Length(const float* v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

void vector3Normalize(float* v)
{
    const float len = vector3Length(v);
    if (len == 0.0f)
        return;
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
}

void vector3Cross(float* out, const float* a, const float* b)
{
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

void matrix4x4Identity(float* m)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void matrix4x4MultiplyVector3(float* out, const float* m, const float* v)
{
    float r[3];
    for (int row = 0; row < 3; ++row)
        r[row] = m[row] * v[0] + m[row + 4] * v[1] + m[row + 8] * v[2];
    std::memcpy(out, r, sizeof r);
}

void matrix4x4Multiply(float* out, const float* a, const float* b)
{
    float r[16];
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            // Row of a times column of b. For row 1 and column 3 this sums a[1] * b[12] + a[5] *
            // b[13] + a[9] * b[14] + a[13] * b[15].
            for (int j = 0; j < 4; ++j)
                sum += a[row + 4 * j] * b[4 * col + j];
            r[4 * col + row] = sum;
        }
    std::memcpy(out, r, sizeof r);
}

void matrix4x4Translate(float* m, float x, float y, float z)
{
    // Only column 3 of m x T changes: it gains the columns 0..2 of m
    // weighted by the translation.
    for (int row = 0; row < 4; ++row)
        m[12 + row] += m[row] * x + m[4 + row] * y + m[8 + row] * z;
}
