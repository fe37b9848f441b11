// The Embree 4 programming interface on Embree 3 or 4, whichever the build
// found (Debian 12 ships Embree 3). Only calls whose spelling differs between
// the two are wrapped here; everything else is used directly.
#pragma once

#if QUELT_EMBREE_MAJOR >= 4
#include <embree4/rtcore.h>
#else
#include <embree3/rtcore.h>
#endif

namespace quelt_optimizer::embree {

// One ray against a committed scene, callable from any thread.
inline void intersect1(RTCScene scene, RTCRayHit& rayhit) {
#if RTC_VERSION_MAJOR >= 4
    rtcIntersect1(scene, &rayhit, nullptr);
#else
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    rtcIntersect1(scene, &context, &rayhit);
#endif
}

// Packets of rays: the same query as intersect1 for up to Width rays at once,
// lanes whose `valid` entry is 0 left alone. Only the width the bake casts
// is defined.
template <int Width>
struct Packet;

#define QUELT_EMBREE_PACKET(W)                                                        \
    template <>                                                                       \
    struct Packet<W> {                                                                \
        using RayHit = RTCRayHit##W;                                                  \
        static void intersect(const int* valid, RTCScene scene, RayHit& rayhit) {     \
            QUELT_EMBREE_PACKET_CALL(W)                                               \
        }                                                                             \
    };
#if RTC_VERSION_MAJOR >= 4
#define QUELT_EMBREE_PACKET_CALL(W) rtcIntersect##W(valid, scene, &rayhit, nullptr);
#else
#define QUELT_EMBREE_PACKET_CALL(W)                         \
    RTCIntersectContext context;                            \
    rtcInitIntersectContext(&context);                      \
    rtcIntersect##W(valid, scene, &context, &rayhit);
#endif
QUELT_EMBREE_PACKET(8)
#undef QUELT_EMBREE_PACKET
#undef QUELT_EMBREE_PACKET_CALL

inline const char* error_name(RTCError code) {
    switch (code) {
        case RTC_ERROR_NONE: return "NONE";
        case RTC_ERROR_UNKNOWN: return "UNKNOWN";
        case RTC_ERROR_INVALID_ARGUMENT: return "INVALID_ARGUMENT";
        case RTC_ERROR_INVALID_OPERATION: return "INVALID_OPERATION";
        case RTC_ERROR_OUT_OF_MEMORY: return "OUT_OF_MEMORY";
        case RTC_ERROR_UNSUPPORTED_CPU: return "UNSUPPORTED_CPU";
        case RTC_ERROR_CANCELLED: return "CANCELLED";
        default: return "UNKNOWN";
    }
}

// Owning handles: every Embree object is released on every way out.
template <class Handle, void (*Release)(Handle)>
class Owned {
public:
    Owned() = default;
    explicit Owned(Handle h) : handle_(h) {}
    ~Owned() { reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_ != nullptr) Release(handle_);
        handle_ = nullptr;
    }

private:
    Handle handle_ = nullptr;
};

using Device = Owned<RTCDevice, rtcReleaseDevice>;
using Scene = Owned<RTCScene, rtcReleaseScene>;
using Geometry = Owned<RTCGeometry, rtcReleaseGeometry>;

}  // namespace quelt_optimizer::embree
