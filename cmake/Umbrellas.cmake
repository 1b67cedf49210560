# The subsystem libraries of the first layout, kept as umbrellas over the
# modules that replaced them, so tests and tools that use most of a
# subsystem can link one name. Modules name the modules they use instead.

halyard_umbrella(platform LIBS
  halyard_platform_cert_chain halyard_platform_cert_keys halyard_platform_crash
  halyard_platform_memory_probe halyard_platform_message_box halyard_platform_netif
  halyard_platform_single_instance halyard_platform_sockets halyard_platform_threads
  halyard_platform_uuid)

# The base of common: environment, memory, data structures, text, logging,
# GUIDs and random numbers, IP addresses, timers, traces and media logs.
halyard_umbrella(runtime LIBS
  halyard_platform
  halyard_data_structures halyard_ip_address halyard_logging_hub halyard_memory_allocator
  halyard_text_utils halyard_wq_printf halyard_wq_debugout halyard_wq_environment
  halyard_wq_media_log halyard_wq_random halyard_wq_timer)

# Networking: DNS, interfaces, sockets, TLS, JSON web tokens and XMPP.
halyard_umbrella(network LIBS
  halyard_runtime
  halyard_dns_resolver halyard_network_interface halyard_network_socket halyard_wq_ssl
  halyard_jwt halyard_xmpp_xml halyard_xmpp halyard_xmpp_client halyard_xmpp_services)

# Sessions: the description model, SDP, Jingle, ICE/STUN/TURN and RTCP.
halyard_umbrella(session_ice_rtcp LIBS
  halyard_runtime halyard_network
  halyard_session_description halyard_sdp halyard_jingle
  halyard_packet_demux halyard_ice halyard_stun halyard_turn halyard_ice_agent halyard_ice_chooser
  halyard_rtcp)

# Every control-protocol family.
halyard_umbrella(control_messages LIBS
  halyard_session_ice_rtcp halyard_network halyard_runtime
  halyard_control_payload_values halyard_wq_management_client_messages halyard_wq_management_conference
  halyard_wq_management_lists halyard_wq_management_lookups halyard_wq_management_resources
  halyard_wq_control_messages halyard_wq_media_messages_v2 halyard_wq_authp_client_messages
  halyard_wq_contact_messages halyard_wq_crash_server_messages halyard_wq_galloon_messages
  halyard_wq_roomlet_messages halyard_wq_whiteboard_messages)
