#include "server-framework/transfer/NetworkTimeouts.h"

#include <atomic>

namespace farshore {
namespace {
std::atomic<double> connectSeconds{15.0};
std::atomic<double> ioSeconds{30.0};
}  // namespace

double NetworkTimeouts::connect() { return connectSeconds.load(); }
double NetworkTimeouts::io() { return ioSeconds.load(); }
void NetworkTimeouts::set(double connect, double io) {
    connectSeconds.store(connect > 0 ? connect : 15.0);
    ioSeconds.store(io > 0 ? io : 30.0);
}

}  // namespace farshore
