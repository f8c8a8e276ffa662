// libdbus, linked statically, refers to two libsystemd functions that only
// its server side uses, to take over sockets handed down by systemd. This
// program only ever connects as a client, so it answers "no sockets"
// instead of loading libsystemd and its dependencies.
#include <cerrno>

extern "C" {

int sd_listen_fds(int) {
  return 0;
}

int sd_is_socket(int, int, int, int) {
  return -ENOSYS;
}

}  // extern "C"
