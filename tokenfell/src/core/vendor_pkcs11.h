// What the card vendor's PKCS#11 library offers beyond the standard: the
// vendor C_Login user types that carry settings, the vendor signing
// mechanisms and the mechanism parameter of sign-policy signing. Shared by
// the library binding, the token session and the stand-in vendor module of
// the tests, so that both sides agree on every number.
//
// Include PKCS#11 through this header only: it keeps the standard header
// from defining TRUE and FALSE as macros, which would break the platform's
// own TRUE and FALSE constants, and it drops the header's compatibility
// macros for plain words (value, count, reserved, ...), which would rename
// those words in every header included after it (std::count, optional's
// value()). The structures keep their standard field names (pValue,
// ulValueLen, ...).
#pragma once

#ifndef CK_DISABLE_TRUE_FALSE
#define CK_DISABLE_TRUE_FALSE
#endif
#include <p11-kit/pkcs11.h>

#undef cryptoki_version
#undef manufacturer_id
#undef library_description
#undef library_version
#undef slot_description
#undef hardware_version
#undef firmware_version
#undef serial_number
#undef max_session_count
#undef session_count
#undef max_rw_session_count
#undef rw_session_count
#undef max_pin_len
#undef min_pin_len
#undef total_public_memory
#undef free_public_memory
#undef total_private_memory
#undef free_private_memory
#undef utc_time
#undef slot_id
#undef device_error
#undef value
#undef value_len
#undef count
#undef parameter
#undef parameter_len
#undef params
#undef min_key_size
#undef max_key_size
#undef create_mutex
#undef destroy_mutex
#undef lock_mutex
#undef unlock_mutex
#undef reserved
#undef hash_alg
#undef s_len
#undef source_data
#undef source_data_len
#undef counter_bits
#undef iv_ptr
#undef iv_len
#undef iv_bits
#undef aad_ptr
#undef aad_len
#undef tag_bits
#undef shared_data_len
#undef shared_data
#undef public_data_len
#undef public_data
#undef string_data
#undef string_data_len
#undef data_params

// C_Login user types whose "PIN" is a setting for the library (UTF-8 text
// without a terminator, or for the sign policy one byte '1' or '0').
inline constexpr CK_USER_TYPE CKU_VENDOR_LANGUAGE = 0x80000001UL;
inline constexpr CK_USER_TYPE CKU_VENDOR_SIGNPOLICY = 0x80000002UL;
inline constexpr CK_USER_TYPE CKU_VENDOR_APPSTYLE = 0x80000006UL;
inline constexpr CK_USER_TYPE CKU_VENDOR_PARENTHWND = 0x80000007UL;

// Signing mechanisms of the library, without a parameter; they sign the
// caller's data unchanged. BATCH takes a batch buffer (a 32-bit big-endian
// count, then per item a 32-bit big-endian length and the bytes) and answers
// with the signatures in the same form.
inline constexpr CK_MECHANISM_TYPE CKM_VENDOR_SIGN_DEFAULT = 0xD7420006UL;
inline constexpr CK_MECHANISM_TYPE CKM_VENDOR_SIGN_SINGLE = 0xD7530040UL;
inline constexpr CK_MECHANISM_TYPE CKM_VENDOR_SIGN_BATCH = 0xD7420040UL;

// The parameter of CKM_SHA256_RSA_PKCS when sign-policy data is set. It is
// laid out like every PKCS#11 structure of the platform's ABI (native
// CK_ULONG and pointers), so on this platform `size` and ulParameterLen are
// sizeof(SignPolicyParams), not the 12 bytes of a 32-bit packed build.
struct SignPolicyParams {
    CK_ULONG size;        // always sizeof(SignPolicyParams)
    CK_ULONG dataLength;  // number of policy bytes at `data`
    CK_BYTE_PTR data;     // the policy bytes
};
inline constexpr CK_ULONG kSignPolicyParamsSize = sizeof(SignPolicyParams);
