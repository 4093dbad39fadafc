// A real Kermit receiver behind a pty (socat), for tests of the sender: the
// peer runs in a scratch folder and writes the file it receives there.
#pragma once
#include <string>
#include <vector>

struct KermitPtyPeer {
    int pid = -1;           // socat
    int fd = -1;            // our end of the pty
    std::string folder;
    std::string error;      // why it could not start
};

// `command` is run by socat's EXEC with its own pty (as controlling terminal
// when `controlling_tty`). False with `error` set when it could not start.
bool kermit_pty_peer_start(KermitPtyPeer* peer, const std::string& command, bool controlling_tty);
// Waits up to `timeout_ms` for the peer to exit; its exit status, or -1.
int kermit_pty_peer_wait(KermitPtyPeer* peer, int timeout_ms);
// The one file the peer wrote (empty name when none).
bool kermit_pty_peer_received(const KermitPtyPeer& peer, std::string* name, std::vector<uint8_t>* bytes);
void kermit_pty_peer_cleanup(KermitPtyPeer* peer);
bool kermit_pty_tool_exists(const char* tool);
