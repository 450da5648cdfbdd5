// The shell path helper and the bounded wide-string copy, as the Windows
// SDK defines them, for builds off Windows.
#include <cstring>
#include <cwchar>

#include "link/platform.h"

extern "C" LPSTR PathFindFileNameA(LPCSTR path) {
    // The text after the last separator, or the whole string without one.
    // Off Windows the only separator is '/'.
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' && p[1] != '\0') name = p + 1;
    }
    return const_cast<LPSTR>(name);
}

extern "C" HRESULT StringCchCopyW(LPWSTR dest, size_t count, LPCWSTR source) {
    if (dest == nullptr || count == 0) return STRSAFE_E_INVALID_PARAMETER;
    size_t i = 0;
    for (; i + 1 < count && source[i] != L'\0'; ++i) dest[i] = source[i];
    dest[i] = L'\0';
    return source[i] == L'\0' ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}
