/*
 * The unzip library's interface: the request record handed to UnzipEntry, the
 * record the library hands to the callback, the entry itself, the member list
 * entry UnzipListEntry with its record, and the one table of error codes with
 * their texts.
 *
 * Both records are wire formats shared by the program and libunziplib.so. On
 * 32-bit targets their layout is fixed to the byte (checked below); on 64-bit
 * targets it is the natural layout of the same fields.
 *
 * This header is valid C and C++.
 */
#ifndef UPDATEHELPER_UNZIPLIB_H
#define UPDATEHELPER_UNZIPLIB_H

#include <stddef.h>
#include <stdint.h>

#if defined(__i386__) || defined(_M_IX86)
#if defined(_MSC_VER)
#define UNZIP_CALL __stdcall
#else
#define UNZIP_CALL __attribute__((stdcall))
#endif
#else
#define UNZIP_CALL
#endif

/* On Windows the export comes from UNZIPLIB.def (the attribute means nothing
 * to mingw there). */
#if defined(__GNUC__) && !defined(_WIN32)
#define UNZIP_EXPORT __attribute__((visibility("default")))
#else
#define UNZIP_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A 32-bit Boolean: -1 (all bits set) is true, 0 is false. */
typedef int32_t TUnzipBool;
#define UNZIP_TRUE ((TUnzipBool)-1)
#define UNZIP_FALSE ((TUnzipBool)0)

/* The number of SpecList slots in a request. */
#define UNZIP_SPEC_SLOTS 4097
/* The room for a member name or message in a callback record, NUL included. */
#define UNZIP_MESSAGE_TEXT_SIZE 4096
/* The request's InterfaceVersion and FixedValue. */
#define UNZIP_INTERFACE_VERSION 110
#define UNZIP_FIXED_VALUE 7

/* EventCode values of a callback record. */
#define UNZIP_EVENT_MEMBER_BEGIN 1 /* MessageText: member name, MemberSize: its size */
#define UNZIP_EVENT_MEMBER_STEP 2  /* a further 32,768 bytes of the member written */
#define UNZIP_EVENT_BATCH_END 3    /* the run has ended, whatever its outcome */
#define UNZIP_EVENT_MESSAGE 4      /* MessageCode: 0 or an error code; MessageText: the text */

/* Bytes of a member written between two step events. */
#define UNZIP_STEP_BYTES 32768

typedef struct TUnzipCallbackInfo {
    uint32_t Reserved1;
    void* Requester; /* the request's Requester, handed back unchanged */
    uint32_t Reserved2[2];
    int32_t EventCode;
    int32_t MessageCode;
    int32_t MemberSize; /* clamped to INT32_MAX */
    char MessageText[UNZIP_MESSAGE_TEXT_SIZE];
} TUnzipCallbackInfo;

/* Answers true (-1) to ask the library to stop the run. */
typedef TUnzipBool(UNZIP_CALL* TUnzipCallbackProc)(const TUnzipCallbackInfo* Info);

typedef struct TUnzipRequest {
    uint32_t Reserved1;
    void* Requester;
    int32_t InterfaceVersion;
    TUnzipCallbackProc CallbackProc;
    TUnzipBool TraceFlag;
    uint32_t Reserved2;
    uint32_t Reserved3;
    uint32_t Reserved4;
    uint32_t Reserved5;
    uint32_t Reserved6;
    TUnzipBool AlwaysTrue;
    TUnzipBool VerboseFlag;
    TUnzipBool UpdateFlag;
    TUnzipBool FreshenFlag;
    TUnzipBool DirNamesFlag;
    TUnzipBool OverwriteFlag;
    int32_t SpecCount;
    char* ArchiveName;
    int32_t FixedValue;
    char* SpecList[UNZIP_SPEC_SLOTS];
} TUnzipRequest;

/*
 * Extracts the archive named by Request->ArchiveName into the current
 * directory. Calls Request->CallbackProc on the calling thread during the call
 * only. Returns 0 on success, else the code of the first error. An exception
 * thrown by the callback leaves this call unchanged after the library has
 * undone its work.
 */
UNZIP_EXPORT int32_t UNZIP_CALL UnzipEntry(TUnzipRequest* Request);

/*
 * One member of an archive, as UnzipListEntry reports it: the central
 * directory's entry (zip64 sizes included), checked against its local
 * header. The fields are valid during the call of the member routine only.
 */
typedef struct TUnzipMemberInfo {
    uint64_t CompressedSize;
    uint64_t UncompressedSize;
    uint64_t LocalHeaderOffset; /* in the file, data in front of the archive included */
    uint64_t DataOffset;        /* where the member's data begins, behind its local header */
    void* Context;              /* UnzipListEntry's Context, handed back unchanged */
    const char* Name;           /* as the library writes it (decoded, UTF-8); NUL-terminated */
    uint32_t NameLength;        /* bytes of Name, its NUL not counted */
    uint32_t Index;             /* position in the central directory, from 0 */
    uint32_t Crc32;
    uint16_t VersionNeeded;
    uint16_t Flags;
    uint16_t Method;
    uint16_t DosTime;
    uint16_t DosDate;
    uint16_t StoredNameLength; /* bytes of the name as it is stored */
} TUnzipMemberInfo;

/* Answers true (-1) to stop the listing (UnzipListEntry then returns
 * UNZIP_ERR_ABORTED). */
typedef TUnzipBool(UNZIP_CALL* TUnzipMemberProc)(const TUnzipMemberInfo* Member);

/*
 * Reads the member list of the archive named ArchiveName with the parser
 * that UnzipEntry extracts with, and checks it as UnzipEntry does before it
 * writes anything: the central directory, each member's local header, and
 * the layout (every byte from the first member to the central directory
 * belongs to a listed member: no orphan local header, no hidden gap, no
 * overlap). Only when all of it holds does it call MemberProc (when not
 * NULL) once per member, in archive order (central directory order), on the
 * calling thread. Member names, methods, links and the destination are not
 * judged here: UnzipEntry does that. Writes nothing.
 *
 * Returns 0, or the code of the error found; MessageText (when not NULL)
 * receives the error's text and detail, NUL-terminated and cut to
 * MessageSize - 1 bytes ("" on success).
 */
UNZIP_EXPORT int32_t UNZIP_CALL UnzipListEntry(const char* ArchiveName, TUnzipMemberProc MemberProc, void* Context,
                                               char* MessageText, int32_t MessageSize);

/*
 * The library's version, "major.minor.patch": the version of the release it
 * came with, for callers and bug reports to name.
 */
UNZIP_EXPORT const char* UNZIP_CALL UnzipLibVersion(void);

/*
 * The error codes, each with its text. A message event carrying one of these
 * codes means the run failed and the destination was left as it was (after
 * UNZIP_ERR_RECOVERY: as a dead run left it, for the next run to try again).
 */
#define UNZIP_ERROR_TABLE(X)                                                                                           \
    X(UNZIP_OK, 0, "No error")                                                                                         \
    X(UNZIP_ERR_BAD_REQUEST, 1, "The unzip request is not valid")                                                      \
    X(UNZIP_ERR_OPEN_ARCHIVE, 2, "Cannot open the archive")                                                            \
    X(UNZIP_ERR_READ_ARCHIVE, 3, "Cannot read the archive")                                                            \
    X(UNZIP_ERR_NOT_ZIP, 4, "The archive has no valid end of central directory record")                                \
    X(UNZIP_ERR_CENTRAL_DIR, 5, "The archive's central directory is damaged")                                          \
    X(UNZIP_ERR_LOCAL_HEADER, 6, "A local header does not match the central directory")                                \
    X(UNZIP_ERR_UNSAFE_NAME, 7, "A member name is not safe to extract")                                                \
    X(UNZIP_ERR_DUPLICATE_NAME, 8, "Two members extract to the same name")                                             \
    X(UNZIP_ERR_OVERLAP, 9, "Member data ranges overlap")                                                              \
    X(UNZIP_ERR_ENCRYPTED, 10, "Encrypted members are not supported")                                                  \
    X(UNZIP_ERR_METHOD, 11, "The compression method is not supported")                                                 \
    X(UNZIP_ERR_UNSAFE_LINK, 12, "A symbolic link points outside the destination")                                     \
    X(UNZIP_ERR_NO_SPACE, 13, "Not enough free space in the destination")                                              \
    X(UNZIP_ERR_DATA, 14, "A member's data is damaged")                                                                \
    X(UNZIP_ERR_CRC, 15, "A member's CRC-32 does not match")                                                           \
    X(UNZIP_ERR_SIZE, 16, "A member's size does not match")                                                            \
    X(UNZIP_ERR_WRITE, 17, "Cannot write to the destination")                                                          \
    X(UNZIP_ERR_DESTINATION, 18, "The destination holds something in the way")                                         \
    X(UNZIP_ERR_ABORTED, 19, "The run was stopped on request")                                                         \
    X(UNZIP_ERR_NO_MEMORY, 20, "Out of memory")                                                                        \
    X(UNZIP_ERR_INTERNAL, 21, "Internal error")                                                                        \
    X(UNZIP_ERR_NAME_CONFLICT, 22, "A member's path runs through a member that is not a folder")                       \
    X(UNZIP_ERR_BUSY, 23, "The destination folder is busy")                                                            \
    X(UNZIP_ERR_RECOVERY, 24, "An interrupted update of this folder could not be undone")

#define UNZIP_DECLARE_ERROR(name, code, text) name = code,
enum TUnzipError { UNZIP_ERROR_TABLE(UNZIP_DECLARE_ERROR) UNZIP_ERROR_COUNT };
#undef UNZIP_DECLARE_ERROR

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The 32-bit layout of both records, to the byte. */
#if (defined(UINTPTR_MAX) && UINTPTR_MAX == 0xFFFFFFFFu)
#ifdef __cplusplus
#define UNZIP_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define UNZIP_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, Reserved1) == 0, "Reserved1");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, Requester) == 4, "Requester");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, InterfaceVersion) == 8, "InterfaceVersion");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, CallbackProc) == 12, "CallbackProc");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, TraceFlag) == 16, "TraceFlag");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, Reserved2) == 20, "Reserved2");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, Reserved3) == 24, "Reserved3");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, Reserved4) == 28, "Reserved4");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, Reserved5) == 32, "Reserved5");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, Reserved6) == 36, "Reserved6");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, AlwaysTrue) == 40, "AlwaysTrue");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, VerboseFlag) == 44, "VerboseFlag");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, UpdateFlag) == 48, "UpdateFlag");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, FreshenFlag) == 52, "FreshenFlag");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, DirNamesFlag) == 56, "DirNamesFlag");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, OverwriteFlag) == 60, "OverwriteFlag");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, SpecCount) == 64, "SpecCount");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, ArchiveName) == 68, "ArchiveName");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, FixedValue) == 72, "FixedValue");
UNZIP_STATIC_ASSERT(offsetof(TUnzipRequest, SpecList) == 76, "SpecList");
UNZIP_STATIC_ASSERT(sizeof(TUnzipRequest) == 16464, "TUnzipRequest size");
UNZIP_STATIC_ASSERT(offsetof(TUnzipCallbackInfo, Requester) == 4, "Info.Requester");
UNZIP_STATIC_ASSERT(offsetof(TUnzipCallbackInfo, EventCode) == 16, "Info.EventCode");
UNZIP_STATIC_ASSERT(offsetof(TUnzipCallbackInfo, MessageCode) == 20, "Info.MessageCode");
UNZIP_STATIC_ASSERT(offsetof(TUnzipCallbackInfo, MemberSize) == 24, "Info.MemberSize");
UNZIP_STATIC_ASSERT(offsetof(TUnzipCallbackInfo, MessageText) == 28, "Info.MessageText");
UNZIP_STATIC_ASSERT(offsetof(TUnzipMemberInfo, Context) == 32, "Member.Context");
UNZIP_STATIC_ASSERT(offsetof(TUnzipMemberInfo, Name) == 36, "Member.Name");
UNZIP_STATIC_ASSERT(offsetof(TUnzipMemberInfo, Crc32) == 48, "Member.Crc32");
UNZIP_STATIC_ASSERT(offsetof(TUnzipMemberInfo, StoredNameLength) == 62, "Member.StoredNameLength");
UNZIP_STATIC_ASSERT(sizeof(TUnzipMemberInfo) == 64, "TUnzipMemberInfo size");
#undef UNZIP_STATIC_ASSERT
#endif

#endif /* UPDATEHELPER_UNZIPLIB_H */
