// The body of the process: prepares the arguments, fixes version and brand,
// creates the user folders, hands over to a running instance, installs the
// crash handlers and brings the base and network layers up in a fixed order.
// Steps of subsystems that provide a start hook (start_hooks.h) run through
// it; the others are reported as not available. Nothing brought up here is
// torn down: the process ends with main's result.

#include <cstdio>
#include <cstring>
#include <string>

#include "client_core/os/client_core_os_user_folders.h"
#include "common/dns_resolver/async.h"
#include "common/logging_hub/logging_hub.h"
#include "common/memory_allocator/provider.h"
#include "common/memory_allocator/provider_advanced.h"
#include "common/memory_allocator/provider_basic.h"
#include "common/network_interface/network_interface.h"
#include "common/network_socket/network_socket.h"
#include "common/text_utils/wq_printf.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_environment/mutex.h"
#include "common/wq_environment/time.h"
#include "common/wq_random/wq_random.h"
#include "common/wq_ssl/wq_ssl.h"
#include "startup/config_txt.h"
#include "startup/console_log_sink.h"
#include "startup/crash_callback.h"
#include "startup/crash_report.h"
#include "startup/log_targets.h"
#include "startup/runonce.h"
#include "startup/start_arguments.h"
#include "startup/start_hooks.h"
#include "startup/url_argument_rewrite.h"

namespace Halyard {
namespace Startup {
// What main brings up lives for the process. Kept in globals of external
// linkage, not in main's frame, so the objects stay reachable until exit
// (the leak checker of the sanitizer build sees them).
MemoryAllocatorProviderBasic *g_basicProvider = nullptr;
MemoryAllocatorProviderAdvanced *g_socketProvider = nullptr;
MemoryAllocatorProviderAdvanced *g_loggingProvider = nullptr;
MemoryAllocatorProviderAdvanced *g_mediaProvider = nullptr;
LoggingHub *g_loggingHub = nullptr;
LoggingHub::WqLogger *g_mediaLogger = nullptr;

} // namespace Startup
} // namespace Halyard

using namespace Halyard::Startup;

namespace {

constexpr uint32_t kLocalAddressRecords = 30;
constexpr uint32_t kBasicProviderAlignment = 16;
constexpr size_t kUserPathBytes = ClientCore::Os::USER_FOLDER_PATH_BYTES;

void skipped(const char *step)
{
    wq_printf("halyard: %s: not available in this build\n", step);
}

// Runs on the address-change thread for every change of the local addresses.
void interfacesChanged()
{
    StartHooks *hooks = start_hooks();
    wq_printf("Reconfiguring interfaces...\n");
    network_interface_update_status_history();
    static NetworkInterfaceAddress addresses[kLocalAddressRecords];
    std::memset(addresses, 0, sizeof addresses);
    uint32_t preferred = 0;
    const uint32_t count =
        network_interface_get_local_addresses(addresses, kLocalAddressRecords, &preferred, nullptr, nullptr);
    if (hooks->mediaUpdateInterfaces)
        hooks->mediaUpdateInterfaces(addresses, count, preferred);
    if (hooks->uiPostInterfacesChanged)
        hooks->uiPostInterfacesChanged();
    if (hooks->xmppNetworkChanged)
        hooks->xmppNetworkChanged();
}

} // namespace

int main(int argc, char **argv)
{
    StartHooks *hooks = start_hooks();

    // Data-execution prevention is always on here; nothing to ask for.
    static char *arguments[START_ARGUMENT_SLOTS];
    int count = start_arguments_prepare(argc, argv, arguments);
    url_argument_rewrite(count, arguments);

    char brand[START_TEXT_BYTES] = "zelto";
    char clientFolder[START_TEXT_BYTES] = "client";
    char callbridge[START_TEXT_BYTES] = "";
    wq_snprintf(clientVersion, sizeof clientVersion, "unknown");
    if (config_txt_read("version", clientVersion, sizeof clientVersion))
        wq_printf("read version '%s' from config.txt\n", clientVersion);
    config_txt_read("brand", brand, sizeof brand);

    StartOptions options;
    if (start_options_parse(count, arguments, &options, clientVersion, brand, callbridge) != 0)
        return -1;

    ClientCore::Os::initialiseUserFolders(brand, clientFolder);

    // "=" + path: the form log_file_open takes; it keeps the pointer.
    static char xmppLogTargetText[kUserPathBytes + 1] = "=";
    ClientCore::Os::getUserFilePath(xmppLogTargetText + 1, kUserPathBytes, "xmppLog.txt", ClientCore::Os::USER_FOLDER_CLIENT);
    wq_printf("Log file is %s\n", xmppLogTargetText + 1);
    if (options.xmppLogging == nullptr)
        options.xmppLogging = log_file_open(xmppLogTargetText);

    if (!options.newProcess)
        runonce(count, arguments, brand);

    wq_store_performance_frequency();
    MemoryAllocatorProvider::initialiseRegistry();
    g_basicProvider = MemoryAllocatorProviderBasic::create(kBasicProviderAlignment);
    wq_environment_initialise_multithreading(g_basicProvider);
    wq_environment_winsock_startup();
    wq_mutex_set_debug(true);

    static char clientFolderPath[kUserPathBytes];
    ClientCore::Os::getUserFilePath(clientFolderPath, sizeof clientFolderPath, "", ClientCore::Os::USER_FOLDER_CLIENT);
    if (hooks->mediaSetDataFolder)
        hooks->mediaSetDataFolder(clientFolderPath, brand);
    else
        skipped("media data folder");
    CrashReport::setDumpFolder(clientFolderPath, brand);
    crash_callback_prepare();
    CrashReport::setCrashCallback(crash_callback, 0);
    CrashReport::installHandlers();
    wq_printf("Enabled Crash Handler!\n");

    void *branding = nullptr;
    if (hooks->registerBrandResources && hooks->loadBranding) {
        hooks->registerBrandResources(arguments[0]);
        branding = hooks->loadBranding();
    } else {
        skipped("brand resources");
    }

    wq_time_initialise();
    // The client identity files live in this brand's client folder.
    std::string identityFolder(clientFolderPath);
    if (identityFolder.size() > 1 && identityFolder.back() == '/')
        identityFolder.pop_back();
    wq_ssl_set_identity_folder(identityFolder.c_str());
    wq_ssl_initialise(true);
    g_socketProvider = MemoryAllocatorProviderAdvanced::create(g_basicProvider, "NetworkSocket");
    network_socket_initialise(g_socketProvider, nullptr);

    g_loggingProvider = MemoryAllocatorProviderAdvanced::create(g_basicProvider, "logging");
    g_loggingHub = wq_logging_hub_create(g_loggingProvider, "logging hub");
    g_mediaLogger = wq_logging_hub_create_logger(g_loggingHub, "ClientCoreMediaLogger");
    wq_logging_hub_add_sink(g_loggingHub, nullptr, console_log_sink);

    static NetworkInterfaceAddress addresses[kLocalAddressRecords];
    std::memset(addresses, 0, sizeof addresses);
    uint32_t preferred = 0;
    const uint32_t addressCount =
        network_interface_get_local_addresses(addresses, kLocalAddressRecords, &preferred, nullptr, nullptr);
    wq_printf("halyard: %u local addresses, preferred index %u\n", addressCount, preferred);

    g_mediaProvider = MemoryAllocatorProviderAdvanced::create(g_basicProvider, "ClientCoreMedia");
    wq_random_initialise();
    Dns::createResolver();

    if (hooks->mediaInitialise)
        hooks->mediaInitialise(addresses, addressCount, preferred, g_mediaProvider, g_mediaLogger, options.remoteCamera);
    else
        skipped("media framework");
    network_interface_update_status_history();
    if (hooks->setInterfaceEventHandler)
        hooks->setInterfaceEventHandler(interfacesChanged);
    else
        skipped("address-change watcher");
    wq_printf("Xmpp logging to %p\n", static_cast<void *>(options.xmppLogging));

    if (hooks->uiInitialise == nullptr || hooks->uiRun == nullptr) {
        skipped("application shell");
        wq_printf("halyard: start-up complete; no user interface yet, exiting\n");
        return 0;
    }
    hooks->uiInitialise(&count, arguments, brand, clientFolder, g_loggingHub);
    if (hooks->certificatesInitialise)
        hooks->certificatesInitialise();
    if (hooks->xmppCreateClient)
        hooks->xmppCreateClient(options.xmppLogging);
    if (hooks->xmppInitialiseControl)
        hooks->xmppInitialiseControl(options.wqControlLogging != nullptr, callbridge);
    if (hooks->modelsStart)
        hooks->modelsStart(options.modelLogging != nullptr, options.modelReferenceDebug, branding);
    const int result = hooks->uiRun(count, arguments);
    if (hooks->freeBranding)
        hooks->freeBranding(branding);
    return result;
}
