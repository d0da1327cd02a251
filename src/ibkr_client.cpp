#include "ibkr_client.hpp"
