#include <winsock2.h>

#include "service/listen_socket.h"

namespace tll {

void setListenSocketOptions(boost::asio::ip::tcp::acceptor& acceptor,
                            boost::system::error_code& ec) {
  // Never SO_REUSEADDR here: on Windows it lets a second program bind a port in use.
  using exclusive = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive(true), ec);
}

bool isDescriptorShortage(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  const int n = ec.value();
  return n == WSAEMFILE || n == WSAENOBUFS || n == ERROR_NOT_ENOUGH_MEMORY ||
         n == ERROR_OUTOFMEMORY;
}

}  // namespace tll
