// The toolkit's assertions: misuse is logged as "Asserted at expression:
// EXPR (WHAT)" and then stops the system. For the toolkit and for code that
// extends it (label extensions and the like).
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((noreturn)) void lv_assert_failed(const char* expression, const char* what);

#ifdef __cplusplus
}
#endif

#define LV_ASSERT_NULL(p) ((p) != NULL ? (void)0 : lv_assert_failed(#p " != NULL", "NULL pointer"))
#define LV_ASSERT(c) ((c) ? (void)0 : lv_assert_failed(#c, ""))
