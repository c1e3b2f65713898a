/*
 * Sets address reuse on the listener, reporting failure through ec, and recognises accept errors
 * caused by exhausted resources.
 */
#include <cerrno>

#include "service/listen_socket.h"

namespace tll {

void setListenSocketOptions(boost::asio::ip::tcp::acceptor& acceptor,
                            boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

bool isDescriptorShortage(const boost::system::error_code& ec) {
  // The values below are errno numbers only in the system category.
  if (ec.category() != boost::system::system_category()) return false;
  const int n = ec.value();
  return n == EMFILE || n == ENFILE || n == ENOBUFS || n == ENOMEM;
}

}  // namespace tll
