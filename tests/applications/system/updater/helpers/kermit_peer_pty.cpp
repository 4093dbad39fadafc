/*
 * Runs a command under socat in a fresh folder, with one pty towards the command and another
 * towards the test, then collects the file left there. KermitPtyPeer carries the state between
 * calls, and a pid or fd of -1 means there is nothing to release. The order is start, traffic on
 * fd, wait, received, cleanup: cleanup deletes the folder, and it is needed after a failed start
 * as well.
 */
#include "kermit_peer_pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

bool kermit_pty_tool_exists(const char* tool) {
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool kermit_pty_peer_start(KermitPtyPeer* peer, const std::string& command, bool controlling_tty) {
    char folder[] = "/tmp/kermit_peer_XXXXXX";
    if(!mkdtemp(folder)) {
        peer->error = "mkdtemp failed";
        return false;
    }
    peer->folder = folder;
    const std::string link = peer->folder + "/A";
    const std::string left = "PTY,link=" + link + ",raw,echo=0";
    // socat splits options at commas, so the command itself must hold none.
    const std::string right = "EXEC:" + command + ",pty,raw,echo=0" + (controlling_tty ? ",setsid,ctty" : "");
    peer->pid = fork();
    if(peer->pid == 0) {
        // The child leaves by _exit so that it does not run the test process's exit handlers or
        // flush its copied buffers.
        if(chdir(folder) != 0) _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execlp("socat", "socat", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // socat makes the link some time after the fork, so opening is retried every 10 ms for about 5
    // seconds. A failed fork also ends in this timeout.
    for(int i = 0; i < 500; ++i) {
        peer->fd = open(link.c_str(), O_RDWR | O_NOCTTY);
        if(peer->fd >= 0) break;
        usleep(10000);
    }
    if(peer->fd < 0) {
        peer->error = "socat made no pty at " + link;
        return false;
    }
    termios t{};
    tcgetattr(peer->fd, &t);
    cfmakeraw(&t);
    tcsetattr(peer->fd, TCSANOW, &t);
    return true;
}

int kermit_pty_peer_wait(KermitPtyPeer* peer, int timeout_ms) {
    for(int waited = 0; waited <= timeout_ms; waited += 10) {
        int status = 0;
        if(waitpid(peer->pid, &status, WNOHANG) == peer->pid) {
            // The process is reaped, so cleanup must not signal this pid again. On a timeout the
            // pid stays set and cleanup ends the process.
            peer->pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(10000);
    }
    return -1;
}

bool kermit_pty_peer_received(const KermitPtyPeer& peer, std::string* name, std::vector<uint8_t>* bytes) {
    name->clear();
    DIR* dir = opendir(peer.folder.c_str());
    if(!dir) return false;
    while(dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        if(n != "." && n != ".." && n != "A") *name = n;
    }
    closedir(dir);
    if(name->empty()) return false;
    std::ifstream in(peer.folder + "/" + *name, std::ios::binary);
    bytes->assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

void kermit_pty_peer_cleanup(KermitPtyPeer* peer) {
    if(peer->fd >= 0) close(peer->fd);
    peer->fd = -1;
    // The guard matters: kill with a pid of -1 would signal every process we are permitted to
    // signal.
    if(peer->pid > 0) {
        kill(peer->pid, SIGTERM);
        waitpid(peer->pid, nullptr, 0);
        peer->pid = -1;
    }
    if(!peer->folder.empty()) {
        const std::string command = "rm -rf '" + peer->folder + "'";
        if(std::system(command.c_str()) != 0) {
        }
    }
}
