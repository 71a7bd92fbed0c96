// The backup utility library of the panel, as the backup programs import it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define KDXQMT_API __attribute__((visibility("default")))

// Value of a product parameter: the environment variable of that name when set, else the
// string value of that name in the panel's configuration key. The caller frees the result
// with KDX_FreeString. Null on failure; KDX_GetLastKdxQmtError then says why.
KDXQMT_API char* KDX_GetParam(const char* name);

// Text of the last failure of this thread, or null when there was none. Owned by the library.
KDXQMT_API const char* KDX_GetLastKdxQmtError(void);

// Releases a string returned by KDX_GetParam. Returns 0.
KDXQMT_API int KDX_FreeString(char* value);

// Creates one directory (not its parents), mode 0750. Returns 0 on success, else -1 with the
// reason kept for KDX_GetLastKdxQmtError.
KDXQMT_API int KDX_createDirectory(const char* path);

#ifdef __cplusplus
}
#endif
