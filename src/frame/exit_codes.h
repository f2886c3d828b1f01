// Every code the process can end with. The shell sees ExitStatusFor(code)
// (platform): the low 8 bits, except that no failure reads as success.
// Includes nothing.
#pragma once

inline constexpr int RC_OK = 0;
inline constexpr int RC_DIFFERENCES = 1;
inline constexpr int RC_REALLOC_FAILED = 36;
inline constexpr int RC_MALLOC_FAILED = 52;
inline constexpr int RC_CORRUPT_BASE16 = 69;
inline constexpr int RC_CORRUPT_BASE36 = 87;
inline constexpr int RC_CORRUPT_VARIABLE = 107;
inline constexpr int RC_NO_ARGUMENTS = 180;
inline constexpr int RC_NO_DELIMITER = 204;
inline constexpr int RC_BAD_EXCLUDE = 207;
inline constexpr int RC_NO_REPORT_FILE = 208;
inline constexpr int RC_CREATE_LIST_FILE = 237;
inline constexpr int RC_UNKNOWN_FLAG = 256;
inline constexpr int RC_TRAILING_GARBAGE = 261;
inline constexpr int RC_CANT_OPEN_CRC_LIST = 261;
inline constexpr int RC_COMPARE_LIST_FILE = 265;
inline constexpr int RC_NO_COMMAND = 270;
inline constexpr int RC_UNKNOWN_COMMAND = 272;
inline constexpr int RC_NO_DATABASE = 279;
inline constexpr int RC_FLAG_AFTER_COMMAND = 281;
inline constexpr int RC_FLAG_INVALID_CREATE = 289;
inline constexpr int RC_NOTHING_MATCHES = 290;
inline constexpr int RC_FLAG_INVALID_COMPARE = 296;
inline constexpr int RC_FLAG_INVALID_UPDATE = 297;
inline constexpr int RC_BUG_UNKNOWN_COMMAND = 302;
inline constexpr int RC_NO_FILESPEC = 321;
inline constexpr int RC_DATABASE_BUSY = 338;
inline constexpr int RC_DATABASE_EXISTS = 339;
inline constexpr int RC_FILES_NOT_RECORDED = 346;
inline constexpr int RC_CANT_READ_FOLDER = 347;
inline constexpr int RC_CANT_WRITE_DATABASE = 348;
inline constexpr int RC_CANT_WRITE_REPORT = 358;
inline constexpr int RC_KEY_FILE_REFUSED = 372;   // /K: empty, open to others, unreadable
inline constexpr int RC_BLOCK_NOT_VERIFIED = 381; // /K: a block's #Hmac is wrong or missing
inline constexpr int RC_INVALID_PARAMETER = 446;
inline constexpr int RC_UPDATE_UNKNOWN_NAME = 447;
inline constexpr int RC_DIFF_CMD_ERRORS = 536;
inline constexpr int RC_DIFF_CMD_REFUSED = 540;
