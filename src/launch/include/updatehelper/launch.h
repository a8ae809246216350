/*
 * Handing an application's update to Update Helper, in one call.
 *
 *   uh_update update = {"/tmp/app-2.0.zip", "/opt/app", "App", "app"};
 *   uh_verification signed_by = {"RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3", NULL, NULL};
 *   char error[512];
 *   if (uh_launch_verified(NULL, &update, &signed_by, NULL, error, sizeof error) != UH_LAUNCH_OK) {
 *       show_to_the_user(error);   // nothing was started: carry on
 *       return;
 *   }
 *   exit(0);                        // the helper waits for this process to end
 *
 * The call writes the update instructions file into the user's private folder
 * (update-helper-<uid>, mode 0700, in $XDG_RUNTIME_DIR, else $TMPDIR or /tmp;
 * the file mode 0600, created exclusively under a fresh name), gives the helper a
 * process handle of the calling process (a pidfd) as the only descriptor
 * besides its standard streams, and starts it in a session of its own, so
 * that it outlives the caller and its terminal. It returns once the helper
 * has started; the caller should then exit, as the helper waits for that.
 *
 * This header is valid C and C++.
 */
#ifndef UPDATEHELPER_LAUNCH_H
#define UPDATEHELPER_LAUNCH_H

#include <stddef.h>
#include <sys/types.h>

#if defined(__GNUC__)
#define UH_LAUNCH_EXPORT __attribute__((visibility("default")))
#else
#define UH_LAUNCH_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct uh_update {
    const char* archive;     /* the update archive (a ZIP file) */
    const char* destination; /* the folder the archive is unpacked into */
    const char* name;        /* the application's name, shown to the user; may be NULL */
    const char* executable;  /* what the Run button starts: absolute, or relative to destination (never to the
                                caller's current folder); may be NULL */
} uh_update;

/*
 * How the helper verifies the archive before it applies it (uh_launch_verified).
 * At least one of public_key and sha256 is given.
 */
typedef struct uh_verification {
    const char*
        public_key; /* minisign public keys (the base64 line of minisign.pub), separated by blanks; may be NULL */
    const char* signature; /* the archive's minisign signature; NULL: the archive's name followed by ".minisig" */
    const char* sha256;    /* the archive's SHA-256 in hexadecimal; may be NULL */
} uh_verification;

typedef enum uh_launch_status {
    UH_LAUNCH_OK = 0,
    UH_LAUNCH_INVALID = 1,      /* no archive or destination, a value with a line end, or a path of 2,047
                                   bytes or more (made absolute) */
    UH_LAUNCH_NO_HELPER = 2,    /* the helper is not an executable file */
    UH_LAUNCH_INSTRUCTIONS = 3, /* the private folder or the instructions file could not be made */
    UH_LAUNCH_HANDLE = 4,       /* no process handle of the caller could be opened */
    UH_LAUNCH_SPAWN = 5         /* the helper could not be started */
} uh_launch_status;

/*
 * Starts helper (NULL: the installed update-helper) on update. On success
 * *helper_pid (when not NULL) is the helper's process id. On failure nothing
 * is left behind and error (when not NULL) holds a message for the user,
 * cut to error_size - 1 bytes.
 */
UH_LAUNCH_EXPORT uh_launch_status uh_launch(const char* helper, const uh_update* update, pid_t* helper_pid, char* error,
                                            size_t error_size);

/*
 * As uh_launch, and the helper applies the archive only when it is signed by
 * one of verification's public keys and has its SHA-256 (each when given). A
 * destination holding .update-helper-keys accepts only archives signed by one
 * of the keys in that file, whatever the caller passes.
 */
UH_LAUNCH_EXPORT uh_launch_status uh_launch_verified(const char* helper, const uh_update* update,
                                                     const uh_verification* verification, pid_t* helper_pid,
                                                     char* error, size_t error_size);

/*
 * As uh_launch, and the helper writes what became of the update to
 * result_file (made absolute against the current folder) when it ends,
 * replacing the file whole. A failed or aborted update then keeps its archive:
 * the caller may try again. The application reads the file at its next start
 * with uh_read_result (the application that the helper's Run button starts
 * finds the path in UPDATE_HELPER_RESULT).
 *
 *   uh_result result;
 *   if (uh_read_result(path, &result) == UH_READ_OK && result.outcome == UH_OUTCOME_FAILED)
 *       tell_the_user(result.reasons);
 */
UH_LAUNCH_EXPORT uh_launch_status uh_launch_with_result(const char* helper, const uh_update* update,
                                                        const char* result_file, pid_t* helper_pid, char* error,
                                                        size_t error_size);

typedef enum uh_outcome {
    UH_OUTCOME_APPLIED = 0,     /* the archive's files are in place */
    UH_OUTCOME_FAILED = 1,      /* nothing was changed: see reasons (an unattended run that gave up, too) */
    UH_OUTCOME_ABORTED = 2,     /* the user chose Abort: nothing was changed */
    UH_OUTCOME_NOTHING_TO_DO = 3 /* the archive changed nothing */
} uh_outcome;

typedef struct uh_result {
    uh_outcome outcome;
    int error_code;               /* the unzip library's code of the first error, or 0 */
    unsigned long files_written;  /* files the update wrote */
    unsigned long files_kept;     /* files left as they were */
    unsigned long files_removed;  /* files the update removed */
    char reasons[4096];           /* every reason it failed, one per line; cut to fit */
    char blockers[2048];          /* every process named as still using the folder, one per line */
    char started[32];             /* UTC, ISO 8601: 2026-12-17T21:04:05.123Z */
    char ended[32];
    char verification[256];       /* how the archive was verified ("not verified") */
} uh_result;

typedef enum uh_read_status {
    UH_READ_OK = 0,
    UH_READ_MISSING = 1, /* no such file (the helper has not ended, or never ran) */
    UH_READ_INVALID = 2  /* not a result file of the helper */
} uh_read_status;

/* Reads the result file that uh_launch_with_result asked for into *result. */
UH_LAUNCH_EXPORT uh_read_status uh_read_result(const char* result_file, uh_result* result);

/*
 * Everything a launch may ask for beyond uh_update, for uh_launch_with_options.
 * Set size to sizeof(uh_launch_options): fields that later versions add go at
 * the end, and a caller built against this header keeps working with them.
 */
typedef struct uh_launch_options {
    size_t size;                         /* sizeof(uh_launch_options) */
    const uh_verification* verification; /* NULL: the archive is not verified (as uh_launch_verified) */
    const char* result_file;             /* NULL: no result file (as uh_launch_with_result) */
} uh_launch_options;

/*
 * uh_launch with any of the options: the archive's verification and a result
 * file together, say. options may be NULL (uh_launch itself); a size smaller
 * than the fields it covers is UH_LAUNCH_INVALID.
 */
UH_LAUNCH_EXPORT uh_launch_status uh_launch_with_options(const char* helper, const uh_update* update,
                                                         const uh_launch_options* options, pid_t* helper_pid,
                                                         char* error, size_t error_size);

/* The update-helper that uh_launch(NULL, ...) starts: the one of this
 * library's own installation (its bin folder beside the library folder)
 * where there is one, else the one of the configured prefix. */
UH_LAUNCH_EXPORT const char* uh_default_helper(void);

typedef enum uh_recover_status {
    UH_RECOVER_NOTHING = 0, /* nothing was left to finish or undo */
    UH_RECOVER_DONE = 1,    /* an interrupted update was finished or undone, or what it left removed */
    UH_RECOVER_BUSY = 2,    /* an update of the folder is running now: nothing was touched */
    UH_RECOVER_FAILED = 3   /* the folder could not be opened, or the interrupted update not undone */
} uh_recover_status;

/*
 * Finishes or undoes an update of folder that was interrupted (a crash, a
 * power cut, a killed helper), so that the application never runs on a mix
 * of its old and new files: call it at the application's start with the
 * folder the helper updates. It takes the folder's lock, as the helper does,
 * and costs a look at the folder's entries when there is nothing to do. On
 * UH_RECOVER_FAILED, error (when not NULL) holds a message for the user, cut
 * to error_size - 1 bytes; what could not be undone is left for the next
 * update (or call) to finish.
 */
UH_LAUNCH_EXPORT uh_recover_status uh_recover(const char* folder, char* error, size_t error_size);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* UPDATEHELPER_LAUNCH_H */
