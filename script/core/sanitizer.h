// Whether this build runs under the address sanitizer (GCC and clang say
// that it is on in different ways): ZARN_ADDRESS_SANITIZER is then 1.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZARN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARN_ADDRESS_SANITIZER 1
#endif
#endif
