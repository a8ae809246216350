/*
 * Handing an application's update to Update Helper, in one call.
 *
 *   uh_update update = {"/tmp/app-2.0.zip", "/opt/app", "App", "app"};
 *   char error[512];
 *   if (uh_launch(NULL, &update, NULL, error, sizeof error) != UH_LAUNCH_OK) {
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
    const char* executable;  /* what the Run button starts: absolute, or inside destination; may be NULL */
} uh_update;

typedef enum uh_launch_status {
    UH_LAUNCH_OK = 0,
    UH_LAUNCH_INVALID = 1,      /* no archive or destination, or a value with a line end */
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

/* The update-helper that uh_launch(NULL, ...) starts: the one of this
 * library's own installation (its bin folder beside the library folder)
 * where there is one, else the one of the configured prefix. */
UH_LAUNCH_EXPORT const char* uh_default_helper(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* UPDATEHELPER_LAUNCH_H */
