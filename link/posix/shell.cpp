// The bounded wide-string copy, as the Windows SDK defines it, for builds
// off Windows.
#include "link/platform.h"

extern "C" HRESULT StringCchCopyW(LPWSTR dest, size_t count, LPCWSTR source) {
    if (dest == nullptr || count == 0) return STRSAFE_E_INVALID_PARAMETER;
    size_t i = 0;
    for (; i + 1 < count && source[i] != L'\0'; ++i) dest[i] = source[i];
    dest[i] = L'\0';
    return source[i] == L'\0' ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}
