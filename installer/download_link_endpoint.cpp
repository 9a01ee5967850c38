// The download-link endpoint: the build's address, replaceable by tests.
#include "installer/download_link_endpoint.h"

#include "hv_libs/core/hv_mutex.h"
#include "hv_libs/core/hv_scope_guard.h"

#ifndef SABREL_DOWNLOAD_LINK_ENDPOINT
#error "SABREL_DOWNLOAD_LINK_ENDPOINT is set by the build"
#endif

using namespace HV;

namespace {

// Never destroyed: a detached preparer thread may read it while exit-time destructors run.
struct Endpoint {
    Mutex mutex;
    DynamicString address {FromNullTerminated(SABREL_DOWNLOAD_LINK_ENDPOINT), GeneralPurposeAllocator::Instance()};
};

Endpoint& TheEndpoint() {
    static Endpoint& endpoint = *GeneralPurposeAllocator::Instance().New<Endpoint>();
    return endpoint;
}

} // namespace

DynamicString DownloadLinkEndpoint(Allocator& allocator) {
    Endpoint& endpoint = TheEndpoint();
    endpoint.mutex.Lock();
    HV_DEFER { endpoint.mutex.Unlock(); };
    return DynamicString(endpoint.address.Items(), allocator);
}

void SetDownloadLinkEndpoint(String address) {
    Endpoint& endpoint = TheEndpoint();
    endpoint.mutex.Lock();
    HV_DEFER { endpoint.mutex.Unlock(); };
    Assign(endpoint.address, address);
}
