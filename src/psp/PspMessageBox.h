// Typed wrapper over a kernel message box. Each message is a packet that
// send() allocates and receive() frees.
#pragma once

#include <string>

#include "psp/PspTarnelLog.h"
#include "sce_kernel.h"

namespace vantor {

// The id tells the state: 0 is not created, positive is a live box, and negative is a failed
// create, which send(), receive() and release() refuse.
template <typename T>
class PspMessageBox {
public:
    explicit PspMessageBox(const std::string& name = std::string()) : name(name), id(0) {}
    ~PspMessageBox()
    {
        if (id > 0)
            release();
    }

    // A copy would share the id, and both destructors would delete the same box.
    PspMessageBox(const PspMessageBox&) = delete;
    PspMessageBox& operator=(const PspMessageBox&) = delete;

    // The name is read only by create(), so a later change does not reach an existing box.
    void setName(const std::string& newName) { name = newName; }

    void create()
    {
        if (id != 0) {
            TN_LOG_ERROR("create failed, message box already created");
            return;
        }
        id = sceKernelCreateMbx(name.c_str(), 0x100, nullptr);
    }

    void release()
    {
        if (id <= 0) {
            TN_LOG_ERROR("release failed, message box not created");
            return;
        }
        int res = sceKernelDeleteMbx(id);
        if (res != 0)
            TN_LOG_ERROR("sceKernelDeleteMbx failed (0x%X)", static_cast<unsigned int>(res));
        id = 0;
    }

    // False when the message could not be queued (it then stays the caller's).
    bool send(T value)
    {
        if (id <= 0) {
            TN_LOG_ERROR("send failed, message box not created");
            return false;
        }
        // The kernel queues the packet itself, not a copy, so it must live on the heap until
        // receive() takes it.
        Packet* packet = new Packet();
        packet->value = value;
        int res = sceKernelSendMbx(id, packet);
        if (res != 0) {
            TN_LOG_ERROR("sceKernelSendMbx failed (0x%X)", static_cast<unsigned int>(res));
            delete packet;
            return false;
        }
        return true;
    }

    bool isEmpty()
    {
        SceKernelMbxInfo info = {};
        info.size = 52;
        int res = sceKernelReferMbxStatus(id, &info);
        if (res != 0) {
            TN_LOG_ERROR("sceKernelReferMbxStatus() failed (error = 0x%X)", static_cast<unsigned int>(res));
            // Reporting a failed query as empty keeps a polling caller from going on to block in
            // receive().
            return true;
        }
        return info.numMessages == 0;
    }

    // Blocks for the next message; a null value when the box fails.
    T receive()
    {
        if (id <= 0) {
            TN_LOG_ERROR("receive failed, message box not created");
            return T();
        }
        void* message = nullptr;
        int res = sceKernelReceiveMbx(id, &message, nullptr);
        if (res != 0 || message == nullptr) {
            TN_LOG_ERROR("sceKernelReceiveMbx failed (0x%X)", static_cast<unsigned int>(res));
            return T();
        }
        Packet* packet = static_cast<Packet*>(message);
        // Copied out first, because the packet is freed before returning.
        T value = packet->value;
        delete packet;
        return value;
    }

    int getId() const { return id; }

private:
    struct Packet {
        // Must stay the first member: the kernel links messages through it, and receive() casts
        // the same address back to Packet.
        SceKernelMsgPacket header;
        T value;
    };

    std::string name;
    int id;
};

} // namespace vantor
