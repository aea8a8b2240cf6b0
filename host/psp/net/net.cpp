// The network libraries' entries, bound to the calling thread's node.
#include <algorithm>
#include <cstdio>
#include <string>
#include <cstring>

#include "psp/net/adhoc_internal.h"
#include "psp/psp_internal.h"
#include "sce_net.h"
#include "sce_utility.h"
#include "sce_wlan.h"

using psp::host::enter;
using psp::host::adhoc::current;

extern "C" {

// Exposes the C entry points for network, ad-hoc control, matching, game mode, WLAN switch and
// nickname calls. Each one first passes its name to enter and stops if the result is non-zero,
// before any node is touched. Most then forward to the node returned by current(), looked up
// afresh on each call, so the same entry can act on different nodes as the binding changes. State
// and ordering between calls live in the node; the functions here keep none. Unnamed parameters
// are accepted for the signature and ignored.
int sceNetInit(int, int, int, int, int)
{
    if (int c = enter("sceNetInit")) return c;
    return current().netInit();
}

int sceNetTerm(void)
{
    if (int c = enter("sceNetTerm")) return c;
    return current().netTerm();
}

int sceNetGetLocalEtherAddr(SceNetEtherAddr* addr)
{
    if (int c = enter("sceNetGetLocalEtherAddr")) return c;
    // Tested after enter, so a non-zero result from enter takes precedence over the null pointer
    // error.
    if (addr == nullptr) return SCE_NET_ADHOC_ERROR_INVALID_ARG;
    auto mac = current().mac();
    std::memcpy(addr->data, mac.data(), 6);
    return 0;
}

void sceNetEtherNtostr(const SceNetEtherAddr* addr, char* text)
{
    // There is no return value to report through, so a refused call simply leaves text as it was.
    // No node is consulted, since this only formats its input.
    if (enter("sceNetEtherNtostr") != 0 || addr == nullptr || text == nullptr) return;
    const std::uint8_t* a = addr->data;
    // The caller must provide 18 bytes: twelve hex digits, five colons and the terminator. Leading
    // zeros are kept, as in 02:00:7f:00:13:88.
    std::snprintf(text, 18, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

int sceNetAdhocInit(void)
{
    if (int c = enter("sceNetAdhocInit")) return c;
    return current().adhocInit();
}

int sceNetAdhocTerm(void)
{
    if (int c = enter("sceNetAdhocTerm")) return c;
    return current().adhocTerm();
}

int sceNetAdhocctlInit(int, int, const SceNetAdhocctlAdhocId* adhocId)
{
    if (int c = enter("sceNetAdhocctlInit")) return c;
    // Only the adhoc id reaches the node; both leading integers are dropped.
    return current().ctlInit(adhocId);
}

int sceNetAdhocctlTerm(void)
{
    if (int c = enter("sceNetAdhocctlTerm")) return c;
    return current().ctlTerm();
}

int sceNetAdhocctlAddHandler(SceNetAdhocctlHandler handler, void* arg)
{
    if (int c = enter("sceNetAdhocctlAddHandler")) return c;
    return current().addHandler(handler, arg);
}

int sceNetAdhocctlDelHandler(int id)
{
    if (int c = enter("sceNetAdhocctlDelHandler")) return c;
    // A handler is removed by id, not by its function pointer or argument.
    return current().delHandler(id);
}

int sceNetAdhocctlConnect(const SceNetAdhocctlGroupName* groupName)
{
    if (int c = enter("sceNetAdhocctlConnect")) return c;
    return current().connect(groupName);
}

int sceNetAdhocctlDisconnect(void)
{
    if (int c = enter("sceNetAdhocctlDisconnect")) return c;
    return current().disconnect();
}

int sceNetAdhocctlGetPeerInfo(const SceNetEtherAddr* addr, int size, SceNetAdhocctlPeerInfo* info)
{
    if (int c = enter("sceNetAdhocctlGetPeerInfo")) return c;
    return current().getPeerInfo(addr, size, info);
}

int sceNetAdhocctlCreateEnterGameMode(const SceNetAdhocctlGroupName* groupName, int, int num,
                                      const SceNetEtherAddr* members, SceUInt timeout, int)
{
    if (int c = enter("sceNetAdhocctlCreateEnterGameMode")) return c;
    // The member count and list travel together, and the timeout is passed on unconverted. The
    // integer after the group name and the last one have no effect.
    return current().createEnterGameMode(groupName, num, members, timeout);
}

int sceNetAdhocctlJoinEnterGameMode(const SceNetAdhocctlGroupName* groupName, const SceNetEtherAddr* host,
                                    SceUInt timeout, int)
{
    if (int c = enter("sceNetAdhocctlJoinEnterGameMode")) return c;
    return current().joinEnterGameMode(groupName, host, timeout);
}

int sceNetAdhocctlExitGameMode(void)
{
    if (int c = enter("sceNetAdhocctlExitGameMode")) return c;
    return current().exitGameMode();
}

int sceNetAdhocMatchingInit(int)
{
    if (int c = enter("sceNetAdhocMatchingInit")) return c;
    return current().matchingInit();
}

int sceNetAdhocMatchingTerm(void)
{
    if (int c = enter("sceNetAdhocMatchingTerm")) return c;
    return current().matchingTerm();
}

int sceNetAdhocMatchingCreate(int mode, int maxPeers, int, int bufSize, SceUInt helloInterval,
                              SceUInt keepAliveInterval, int initCount, SceUInt rexmtInterval,
                              SceNetAdhocMatchingHandler handler)
{
    if (int c = enter("sceNetAdhocMatchingCreate")) return c;
    // The third argument is left out here, so the node's parameter list is one shorter than the
    // entry's. Keep this in mind when matching positions, as many neighbours are plain integers
    // and a swap would still compile.
    return current().matchingCreate(mode, maxPeers, bufSize, helloInterval, keepAliveInterval, initCount,
                                    rexmtInterval, handler);
}

int sceNetAdhocMatchingStart(int id, int, int, int, int, int optLen, void* opt)
{
    if (int c = enter("sceNetAdhocMatchingStart")) return c;
    // Of the seven arguments, only the id and the option pair are used; the four integers between
    // them change nothing.
    return current().matchingStart(id, optLen, opt);
}

int sceNetAdhocMatchingStop(int id)
{
    if (int c = enter("sceNetAdhocMatchingStop")) return c;
    return current().matchingStop(id);
}

int sceNetAdhocMatchingDelete(int id)
{
    if (int c = enter("sceNetAdhocMatchingDelete")) return c;
    return current().matchingDelete(id);
}

int sceNetAdhocMatchingSetHelloOpt(int id, int optLen, void* opt)
{
    if (int c = enter("sceNetAdhocMatchingSetHelloOpt")) return c;
    return current().setHelloOpt(id, optLen, opt);
}

int sceNetAdhocMatchingSelectTarget(int id, const SceNetEtherAddr* target, int, void*)
{
    if (int c = enter("sceNetAdhocMatchingSelectTarget")) return c;
    // The trailing length and pointer are ignored, so option data given with a selection does not
    // reach the node.
    return current().selectTarget(id, target);
}

int sceNetAdhocMatchingCancelTarget(int id, const SceNetEtherAddr* target)
{
    if (int c = enter("sceNetAdhocMatchingCancelTarget")) return c;
    return current().cancelTarget(id, target);
}

int sceNetAdhocGameModeCreateMaster(void* data, SceSize size)
{
    if (int c = enter("sceNetAdhocGameModeCreateMaster")) return c;
    return current().createMaster(data, size);
}

int sceNetAdhocGameModeUpdateMaster(void)
{
    if (int c = enter("sceNetAdhocGameModeUpdateMaster")) return c;
    // No buffer or id is passed, so whatever the node needs has to come from the earlier
    // createMaster call. Replicas differ: they are updated and deleted by id.
    return current().updateMaster();
}

int sceNetAdhocGameModeDeleteMaster(void)
{
    if (int c = enter("sceNetAdhocGameModeDeleteMaster")) return c;
    return current().deleteMaster();
}

int sceNetAdhocGameModeCreateReplica(const SceNetEtherAddr* mac, void* data, SceSize size)
{
    if (int c = enter("sceNetAdhocGameModeCreateReplica")) return c;
    return current().createReplica(mac, data, size);
}

int sceNetAdhocGameModeUpdateReplica(int id, SceNetAdhocGameModeOptData* opt)
{
    if (int c = enter("sceNetAdhocGameModeUpdateReplica")) return c;
    return current().updateReplica(id, opt);
}

int sceNetAdhocGameModeDeleteReplica(int id)
{
    if (int c = enter("sceNetAdhocGameModeDeleteReplica")) return c;
    return current().deleteReplica(id);
}

int sceWlanGetSwitchState(void)
{
    if (int c = enter("sceWlanGetSwitchState")) return c;
    return current().wlanSwitch();
}

int sceUtilityGetSystemParamString(int id, char* str, int len)
{
    // The parameter id goes to enter as a hex key beside the name, so calls for different ids can
    // be told apart there.
    if (int c = enter("sceUtilityGetSystemParamString", psp::host::hexKey(static_cast<unsigned>(id)))) return c;
    // Only the nickname is served. Refusing a len of zero or less also protects the subtraction
    // below, where a negative value would turn into a huge size.
    if (id != SCE_UTILITY_SYSTEMPARAM_STRING_NICKNAME || str == nullptr || len <= 0) {
        return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    }
    std::string name = current().nickname();
    // One byte is kept back for the terminator. With len 5, the name Player is cut to Play plus
    // the zero byte; with len 1 the result is an empty string. The cut counts bytes, and success
    // is returned even when the name was shortened.
    std::size_t n = std::min(name.size(), static_cast<std::size_t>(len - 1));
    std::memcpy(str, name.data(), n);
    str[n] = '\0';
    return 0;
}

}  // extern "C"
