#include "support/sockets.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace vandrell::testing {
namespace {

// The inodes of this process's sockets, from the links "socket:[INODE]".
std::set<std::string> own_socket_inodes() {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (!error && target.starts_with("socket:[") && target.ends_with("]")) {
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

}  // namespace

std::size_t connections_to(int port) {
  const std::set<std::string> own = own_socket_inodes();
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  std::size_t count = 0;
  while (std::getline(table, line)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const bool to_port = remote.size() == 13 && std::stoi(remote.substr(9), nullptr, 16) == port &&
                         remote.starts_with("0100007F");
    // 06 TIME_WAIT, 07 CLOSE, 0A LISTEN: no connection that can carry traffic.
    const bool live = state != "06" && state != "07" && state != "0A";
    if (to_port && live && own.contains(inode)) ++count;
  }
  return count;
}

}  // namespace vandrell::testing
