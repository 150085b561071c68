#pragma once
// The throwing read_some/write_some that Asio's and Beast's stream concepts ask for, made from a
// stream's error-code forms (Derived provides those).
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>

namespace sk {

template <class Derived>
class ThrowingStreamCalls {
 public:
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = self().read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = self().write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace sk
