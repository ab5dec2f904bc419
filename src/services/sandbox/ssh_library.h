#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <QString>

namespace pavlune {

// The libssh functions that the SSH client calls, loaded on first use: most runs never open an SSH
// connection, and libssh with its Kerberos libraries would otherwise be mapped and relocated at
// every start-up (its constructor also sets up the crypto library), costing memory the program keeps
// while it idles. The members carry the functions' own names.
struct SshLibrary {
    decltype(&::sftp_attributes_free) sftp_attributes_free;
    decltype(&::sftp_canonicalize_path) sftp_canonicalize_path;
    decltype(&::sftp_closedir) sftp_closedir;
    decltype(&::sftp_dir_eof) sftp_dir_eof;
    decltype(&::sftp_free) sftp_free;
    decltype(&::sftp_get_error) sftp_get_error;
    decltype(&::sftp_init) sftp_init;
    decltype(&::sftp_new) sftp_new;
    decltype(&::sftp_opendir) sftp_opendir;
    decltype(&::sftp_readdir) sftp_readdir;
    decltype(&::ssh_channel_close) ssh_channel_close;
    decltype(&::ssh_channel_free) ssh_channel_free;
    decltype(&::ssh_channel_get_exit_status) ssh_channel_get_exit_status;
    decltype(&::ssh_channel_is_closed) ssh_channel_is_closed;
    decltype(&::ssh_channel_is_eof) ssh_channel_is_eof;
    decltype(&::ssh_channel_is_open) ssh_channel_is_open;
    decltype(&::ssh_channel_new) ssh_channel_new;
    decltype(&::ssh_channel_open_session) ssh_channel_open_session;
    decltype(&::ssh_channel_read_nonblocking) ssh_channel_read_nonblocking;
    decltype(&::ssh_channel_request_exec) ssh_channel_request_exec;
    decltype(&::ssh_channel_request_shell) ssh_channel_request_shell;
    decltype(&::ssh_channel_send_eof) ssh_channel_send_eof;
    decltype(&::ssh_channel_write) ssh_channel_write;
    decltype(&::ssh_clean_pubkey_hash) ssh_clean_pubkey_hash;
    decltype(&::ssh_connect) ssh_connect;
    decltype(&::ssh_disconnect) ssh_disconnect;
    decltype(&::ssh_event_add_session) ssh_event_add_session;
    decltype(&::ssh_event_dopoll) ssh_event_dopoll;
    decltype(&::ssh_event_free) ssh_event_free;
    decltype(&::ssh_event_new) ssh_event_new;
    decltype(&::ssh_event_remove_session) ssh_event_remove_session;
    decltype(&::ssh_free) ssh_free;
    decltype(&::ssh_get_error) ssh_get_error;
    decltype(&::ssh_get_publickey_hash) ssh_get_publickey_hash;
    decltype(&::ssh_get_server_publickey) ssh_get_server_publickey;
    decltype(&::ssh_get_serverbanner) ssh_get_serverbanner;
    decltype(&::ssh_is_connected) ssh_is_connected;
    decltype(&::ssh_key_free) ssh_key_free;
    decltype(&::ssh_new) ssh_new;
    decltype(&::ssh_options_set) ssh_options_set;
    decltype(&::ssh_pki_import_privkey_base64) ssh_pki_import_privkey_base64;
    decltype(&::ssh_session_is_known_server) ssh_session_is_known_server;
    decltype(&::ssh_session_update_known_hosts) ssh_session_update_known_hosts;
    decltype(&::ssh_string_free_char) ssh_string_free_char;
    decltype(&::ssh_userauth_none) ssh_userauth_none;
    decltype(&::ssh_userauth_password) ssh_userauth_password;
    decltype(&::ssh_userauth_publickey) ssh_userauth_publickey;

    // The system's libssh, loaded by the first call on any thread. Throws StateError naming the
    // library when it cannot be loaded; a later call tries again.
    static const SshLibrary& system();
    // The library in `fileName` (a path, or a name the dynamic loader looks up) at `version`; throws
    // StateError naming it when it cannot be loaded or lacks one of the functions.
    static SshLibrary load(const QString& fileName, int version);
};

}  // namespace pavlune
