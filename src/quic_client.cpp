#include "quic_client.hpp"
