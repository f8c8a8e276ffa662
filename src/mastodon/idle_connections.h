// The connections waiting in the client's pool, as far as they must be
// looked at before one is used again. An answer's end is where its
// Content-Length says; a server that sends more leaves bytes on the
// connection that the next request on it would read as its answer
// ("Received HTTP/0.9"). libcurl 7.88 takes such a connection for alive.
// So the socket of each connection that an answer returns to the pool is
// kept here, and before the next request every one still open is asked
// whether bytes came that nobody asked for (or the end, which makes it
// useless too); the pool is then closed, so that the request opens a
// fresh connection. Loop thread only.
#pragma once

#include <sys/types.h>

#include <vector>

namespace vandrell {

class IdleConnections {
 public:
  // The connection of `socket` has gone back to the pool after an answer.
  void returned(int socket);

  // Whether a connection of the pool has something to read, which no
  // answer will take: its sockets are looked at now, and those that are
  // closed (or whose number now names something else) are forgotten.
  bool any_unasked_bytes();

  // The pool was closed.
  void forget_all() { sockets_.clear(); }

 private:
  // A socket's number and its inode, so that a number that curl closed
  // and the system gave to another socket is not taken for it.
  struct Socket {
    int fd;
    ino_t inode;
  };
  std::vector<Socket> sockets_;
};

}  // namespace vandrell
