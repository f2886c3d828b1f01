// Every code the process can end with, one name for each reason: two
// reasons may end with the same code as the design has them (a flag's
// trailing garbage and a database that cannot be opened both end with 261).
// The shell sees ExitStatusFor(code) (platform), the one mapping to the
// 8-bit status: the low 8 bits, except that no failure reads as success.
// Includes nothing.
#pragma once

enum ResultCode : int {
    RC_OK = 0,
    RC_DIFFERENCES = 1,
    RC_REALLOC_FAILED = 36,
    RC_MALLOC_FAILED = 52,
    RC_CORRUPT_BASE16 = 69,
    RC_CORRUPT_BASE36 = 87,
    RC_CORRUPT_VARIABLE = 107,
    RC_NO_ARGUMENTS = 180,
    RC_NO_DELIMITER = 204,
    RC_BAD_EXCLUDE = 207,
    RC_NO_REPORT_FILE = 208,
    RC_CREATE_LIST_FILE = 237,
    RC_UNKNOWN_FLAG = 256,
    RC_TRAILING_GARBAGE = 261,
    RC_CANT_OPEN_CRC_LIST = 261,
    RC_COMPARE_LIST_FILE = 265,
    RC_NO_COMMAND = 270,
    RC_UNKNOWN_COMMAND = 272,
    RC_NO_DATABASE = 279,
    RC_FLAG_AFTER_COMMAND = 281,
    RC_FLAG_INVALID_CREATE = 289,
    RC_NOTHING_MATCHES = 290,
    RC_FLAG_INVALID_COMPARE = 296,
    RC_FLAG_INVALID_UPDATE = 297,
    RC_NO_FILESPEC = 321,
    RC_DATABASE_BUSY = 338,
    RC_DATABASE_EXISTS = 339,
    RC_FILES_NOT_RECORDED = 346,
    RC_CANT_READ_FOLDER = 347,
    RC_CANT_WRITE_DATABASE = 348,
    RC_CANT_WRITE_REPORT = 358,
    RC_KEY_FILE_REFUSED = 372,   // /K: empty, open to others, unreadable
    RC_BLOCK_NOT_VERIFIED = 381, // /K: a block's #Hmac is wrong or missing
    RC_INVALID_PARAMETER = 446,
    RC_UPDATE_UNKNOWN_NAME = 447,
    RC_UPDATE_TWIN_NAME = 447, // UPDATE: two files or two entries answer to the name
    RC_DIFF_CMD_ERRORS = 536,
    RC_DIFF_CMD_REFUSED = 540,
};
