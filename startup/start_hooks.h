#pragma once

#include <cstdint>
#include <cstdio>

class LoggingHub;
class MemoryAllocator;
class TextWriter;
struct NetworkInterfaceAddress;

// The start-up steps that belong to subsystems built later (media framework,
// address-change watcher, application shell, models). Each slot is null until
// its subsystem provides it; main then logs the step as skipped. Slots are
// set before main runs them (by the subsystem's registration call made from
// main) and only read afterwards. Main thread.
struct StartHooks {
    // Media data folder (client folder ending with "/", brand).
    void (*mediaSetDataFolder)(const char *folder, const char *brand);
    // Brand resources and branding record; loadBranding returns the record.
    void (*registerBrandResources)(const char *programPath);
    void *(*loadBranding)();
    void (*freeBranding)(void *branding);
    // Media framework start; returns once it has registered.
    void (*mediaInitialise)(NetworkInterfaceAddress *addresses, uint32_t count, uint32_t preferred,
                            MemoryAllocator *provider, void *logger, bool remoteCamera);
    void (*mediaUpdateInterfaces)(NetworkInterfaceAddress *addresses, uint32_t count, uint32_t preferred);
    // Starts the address-change watcher that calls interfacesChanged.
    void (*setInterfaceEventHandler)(void (*interfacesChanged)());
    // Shell: application object (may remove consumed arguments), certificates,
    // XMPP client, control protocol, models, and the GUI loop.
    void (*uiInitialise)(int *argc, char **argv, const char *brand, const char *clientFolder, LoggingHub *hub);
    void (*certificatesInitialise)();
    void (*xmppCreateClient)(FILE **xmppLog);
    void (*xmppInitialiseControl)(bool controlLogging, const char *callbridge);
    void (*modelsStart)(bool modelLogging, FILE **referenceDebug, void *branding);
    int (*uiRun)(int argc, char **argv);
    void (*uiPostInterfacesChanged)();
    void (*xmppNetworkChanged)();
    // Crash callback's view of the XMPP client: the signed-in JID (empty when
    // none) and the client's state dump into writer (nothing without a client).
    void (*xmppGetJid)(char *buffer, uint32_t size);
    void (*xmppWriteState)(TextWriter *writer);
};

// The process-wide table (all slots null at first).
StartHooks *start_hooks();
