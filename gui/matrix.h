// Small vector and matrix helpers for the cameras, the vobs and the wire
// lines. Vectors are three floats (x, y, z). Matrices are 4 x 4 floats in
// column-major order: element [c * 4 + r] is row r of column c, so the
// translation sits in elements 12, 13 and 14.
#pragma once

float vector3Length(const float* v);
// Divides each component by the length, in place. A vector of length 0 is
// left as it is (there is nothing to point it along).
void vector3Normalize(float* v);
// out = a x b, right-handed. out may be a or b.
void vector3Cross(float* out, const float* a, const float* b);

void matrix4x4Identity(float* m);
// out = upper-left 3 x 3 of m times v; the translation is ignored. out may be v.
void matrix4x4MultiplyVector3(float* out, const float* m, const float* v);
// out = a x b, computed into a temporary first, so out may be a or b.
void matrix4x4Multiply(float* out, const float* a, const float* b);
// m = m x T, where T is the identity with (x, y, z) as its translation.
void matrix4x4Translate(float* m, float x, float y, float z);
