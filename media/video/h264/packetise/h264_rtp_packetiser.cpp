#include "media/video/h264/packetise/h264_rtp_packetiser.h"

#include <stdlib.h>
#include <string.h>

struct h264_rtp_packetiser {
  int max_payload;
  bool aggregation_allowed;
  bool fragmentation_allowed;
  h264_rtp_emit_fn emit;
  void *owner;
  uint8_t *packet;      // max_payload bytes
  size_t packet_used;   // bytes of the open STAP-A; 0 = none open
  int units;            // NAL units in the open STAP-A
  uint32_t payloads;
  uint32_t dropped;
};

static int clamp_payload(int bytes) {
  if (bytes < H264_RTP_MIN_PAYLOAD) return H264_RTP_MIN_PAYLOAD;
  if (bytes > H264_RTP_MAX_PAYLOAD) return H264_RTP_MAX_PAYLOAD;
  return bytes;
}

h264_rtp_packetiser *h264_rtp_packetiser_create(int max_payload, h264_rtp_emit_fn emit, void *owner) {
  if (!emit) return nullptr;
  h264_rtp_packetiser *pk = (h264_rtp_packetiser *)calloc(1, sizeof(*pk));
  if (!pk) return nullptr;
  pk->max_payload = clamp_payload(max_payload);
  pk->packet = (uint8_t *)malloc((size_t)pk->max_payload);
  if (!pk->packet) {
    free(pk);
    return nullptr;
  }
  pk->emit = emit;
  pk->owner = owner;
  pk->aggregation_allowed = true;
  pk->fragmentation_allowed = true;
  return pk;
}

void h264_rtp_packetiser_destroy(h264_rtp_packetiser *pk) {
  if (!pk) return;
  free(pk->packet);
  free(pk);
}

void h264_rtp_packetiser_set_permissions(h264_rtp_packetiser *pk, bool aggregation_allowed,
                                         bool fragmentation_allowed) {
  pk->aggregation_allowed = aggregation_allowed;
  pk->fragmentation_allowed = fragmentation_allowed;
}

int h264_rtp_packetiser_max_payload(const h264_rtp_packetiser *pk) { return pk->max_payload; }
uint32_t h264_rtp_packetiser_payload_count(const h264_rtp_packetiser *pk) { return pk->payloads; }
uint32_t h264_rtp_packetiser_dropped_count(const h264_rtp_packetiser *pk) { return pk->dropped; }

static void emit_payload(h264_rtp_packetiser *pk, const uint8_t *payload, size_t length, bool marker) {
  pk->payloads++;
  pk->emit(pk->owner, payload, length, marker);
}

static void end_aggregate(h264_rtp_packetiser *pk, bool marker) {
  if (pk->packet_used == 0) return;
  size_t used = pk->packet_used;
  int units = pk->units;
  pk->packet_used = 0;
  pk->units = 0;
  // A lone unit goes out as a single NAL unit packet: 3 bytes shorter and
  // readable by receivers that never negotiated aggregation.
  if (units == 1)
    emit_payload(pk, pk->packet + 3, used - 3, marker);
  else
    emit_payload(pk, pk->packet, used, marker);
}

void h264_rtp_packetiser_flush(h264_rtp_packetiser *pk) {
  if (pk) end_aggregate(pk, false);
}

static void append_unit(h264_rtp_packetiser *pk, const uint8_t *nal, size_t length) {
  pk->packet[pk->packet_used++] = (uint8_t)(length >> 8);
  pk->packet[pk->packet_used++] = (uint8_t)length;
  memcpy(pk->packet + pk->packet_used, nal, length);
  pk->packet_used += length;
  pk->units++;
}

// The FU indicator keeps the unit's F and NRI bits; the FU header carries the
// unit's type. The original header byte is not repeated in the fragments.
static void fragment(h264_rtp_packetiser *pk, const uint8_t *nal, size_t length, bool last_of_frame) {
  const uint8_t header = nal[0];
  const uint8_t *rest = nal + 1;
  size_t left = length - 1;
  const size_t chunk_max = (size_t)pk->max_payload - 2;
  bool first = true;
  while (left > 0) {
    size_t chunk = left < chunk_max ? left : chunk_max;
    bool end = chunk == left;
    pk->packet[0] = (uint8_t)((header & 0xe0) | H264_NAL_FU_A);
    pk->packet[1] = (uint8_t)((first ? H264_FU_START : 0) | (end ? H264_FU_END : 0) | (header & 0x1f));
    memcpy(pk->packet + 2, rest, chunk);
    emit_payload(pk, pk->packet, chunk + 2, last_of_frame && end);
    rest += chunk;
    left -= chunk;
    first = false;
  }
}

h264_rtp_result h264_rtp_packetiser_add_nal(h264_rtp_packetiser *pk, const uint8_t *nal, size_t length,
                                            bool last_of_frame) {
  if (!pk || !nal || length == 0 || length > H264_RTP_MAX_NAL) return H264_RTP_BAD_ARGUMENT;
  const size_t max = (size_t)pk->max_payload;

  // A forwarded FU-A fragment is already a payload: it goes out as it came,
  // never into a STAP-A (which may only carry whole NAL units) and never cut
  // again (a fragment of a fragment has no valid form).
  if ((nal[0] & 0x1f) == H264_NAL_FU_A) {
    if (pk->packet_used > 0) end_aggregate(pk, false);
    if (length > max) {
      pk->dropped++;
      return H264_RTP_TOO_LARGE;
    }
    emit_payload(pk, nal, length, last_of_frame);
    return H264_RTP_OK;
  }

  if (pk->packet_used > 0) {
    size_t room = max - pk->packet_used;
    if (room >= H264_STAP_A_MIN_ROOM && room >= length + 2) {
      append_unit(pk, nal, length);
      if (last_of_frame) end_aggregate(pk, true);
      return H264_RTP_OK;
    }
    end_aggregate(pk, false);  // the unit goes into a packet of its own
  }

  if (length <= max) {
    if (!last_of_frame && pk->aggregation_allowed && max > H264_STAP_A_START_MIN_ROOM &&
        max > length + H264_STAP_A_START_SPARE) {
      pk->packet[0] = H264_STAP_A_HEADER;
      pk->packet_used = 1;
      append_unit(pk, nal, length);
      return H264_RTP_OK;
    }
    emit_payload(pk, nal, length, last_of_frame);
    return H264_RTP_OK;
  }

  if (!pk->fragmentation_allowed) {
    pk->dropped++;
    return H264_RTP_TOO_LARGE;
  }
  fragment(pk, nal, length, last_of_frame);
  return H264_RTP_OK;
}
