/*
 * Fills a table of libssh function pointers at run time, so that the SSH client calls the library
 * through the table. The load method opens the shared object and looks up its functions by their
 * exported names, and system keeps one such table for the whole process. A function that cannot be
 * found ends the load with an exception, so callers do not receive a partly filled table.
 */
#include "services/sandbox/ssh_library.h"

#include "harness/core/loaded_library.h"

namespace pavlune {

namespace {

// The shared object's version that matches the headers the client is built with (libssh 0.10).
constexpr int kSystemVersion = 4;

}  // namespace

const SshLibrary& SshLibrary::system() {
    // A function-local static is initialised by one thread while others wait. If load throws, the
    // static stays uninitialised, which is why the next call starts over.
    static const SshLibrary library = load(QStringLiteral("ssh"), kSystemVersion);
    return library;
}

// The pointers are used long after the local library object is gone, so the shared object has to
// stay mapped when that object is destroyed.
SshLibrary SshLibrary::load(const QString& fileName, int version) {
    LoadedLibrary library(fileName, version, QStringLiteral("libssh"));
    // The braces set every pointer to null. A member added to the struct without a matching lookup
    // below would stay null and crash at its first call.
    SshLibrary functions{};
    // The text selects the function and the member gives its type. The two must name the same
    // function, because a lookup by text is not checked against the header by the compiler.
    library.take("sftp_attributes_free", functions.sftp_attributes_free);
    library.take("sftp_canonicalize_path", functions.sftp_canonicalize_path);
    library.take("sftp_closedir", functions.sftp_closedir);
    library.take("sftp_dir_eof", functions.sftp_dir_eof);
    library.take("sftp_free", functions.sftp_free);
    library.take("sftp_get_error", functions.sftp_get_error);
    library.take("sftp_init", functions.sftp_init);
    library.take("sftp_new", functions.sftp_new);
    library.take("sftp_opendir", functions.sftp_opendir);
    library.take("sftp_readdir", functions.sftp_readdir);
    library.take("ssh_channel_close", functions.ssh_channel_close);
    library.take("ssh_channel_free", functions.ssh_channel_free);
    library.take("ssh_channel_get_exit_status", functions.ssh_channel_get_exit_status);
    library.take("ssh_channel_is_closed", functions.ssh_channel_is_closed);
    // This function and ssh_channel_is_open share one signature, so swapping their names would
    // still compile and quietly reverse the answers.
    library.take("ssh_channel_is_eof", functions.ssh_channel_is_eof);
    library.take("ssh_channel_is_open", functions.ssh_channel_is_open);
    library.take("ssh_channel_new", functions.ssh_channel_new);
    library.take("ssh_channel_open_session", functions.ssh_channel_open_session);
    library.take("ssh_channel_read_nonblocking", functions.ssh_channel_read_nonblocking);
    library.take("ssh_channel_request_exec", functions.ssh_channel_request_exec);
    library.take("ssh_channel_request_shell", functions.ssh_channel_request_shell);
    library.take("ssh_channel_send_eof", functions.ssh_channel_send_eof);
    library.take("ssh_channel_write", functions.ssh_channel_write);
    // Releases the buffer that ssh_get_publickey_hash allocates. Taking both from the same library
    // keeps allocation and release on the same allocator.
    library.take("ssh_clean_pubkey_hash", functions.ssh_clean_pubkey_hash);
    library.take("ssh_connect", functions.ssh_connect);
    library.take("ssh_disconnect", functions.ssh_disconnect);
    library.take("ssh_event_add_session", functions.ssh_event_add_session);
    library.take("ssh_event_dopoll", functions.ssh_event_dopoll);
    library.take("ssh_event_free", functions.ssh_event_free);
    library.take("ssh_event_new", functions.ssh_event_new);
    library.take("ssh_event_remove_session", functions.ssh_event_remove_session);
    library.take("ssh_free", functions.ssh_free);
    library.take("ssh_get_error", functions.ssh_get_error);
    library.take("ssh_get_publickey_hash", functions.ssh_get_publickey_hash);
    library.take("ssh_get_server_publickey", functions.ssh_get_server_publickey);
    library.take("ssh_get_serverbanner", functions.ssh_get_serverbanner);
    library.take("ssh_is_connected", functions.ssh_is_connected);
    library.take("ssh_key_free", functions.ssh_key_free);
    library.take("ssh_new", functions.ssh_new);
    library.take("ssh_options_set", functions.ssh_options_set);
    library.take("ssh_pki_import_privkey_base64", functions.ssh_pki_import_privkey_base64);
    library.take("ssh_session_is_known_server", functions.ssh_session_is_known_server);
    library.take("ssh_session_update_known_hosts", functions.ssh_session_update_known_hosts);
    library.take("ssh_string_free_char", functions.ssh_string_free_char);
    library.take("ssh_userauth_none", functions.ssh_userauth_none);
    library.take("ssh_userauth_password", functions.ssh_userauth_password);
    library.take("ssh_userauth_publickey", functions.ssh_userauth_publickey);
    return functions;
}

}  // namespace pavlune
