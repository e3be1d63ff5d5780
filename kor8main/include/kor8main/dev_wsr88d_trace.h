// Trace points of the WSR-88D DCU and DAU drivers and simulators: each calls
// the empty trace operation devTrace(unit, point, data, length) after these
// steps (DEV_DCU or DEV_DAU as the unit).
#pragma once

enum : int {
  WSR_TRACE_START = 1,      // task start (after the port open)
  WSR_TRACE_END,            // task end (after the port close)
  WSR_TRACE_REPLY,          // a reply stored
  WSR_TRACE_CONTROL,        // a control record built
  WSR_TRACE_IDLE,           // an idle DAU turn
  WSR_TRACE_BITE,           // a BITE or quantitative record built
  WSR_TRACE_TAKEN,          // an antenna, BIT or self test record taken
  WSR_TRACE_COMMAND,        // a command sent
  WSR_TRACE_SIM_START,
  WSR_TRACE_SIM_STOP,
  WSR_TRACE_SIM_RESET,
  WSR_TRACE_SIM_CONTROL,
  WSR_TRACE_SIM_POLL,
  WSR_TRACE_SIM_READ,       // bytes read by a simulator
  WSR_TRACE_SIM_SENT,       // records sent by a simulator
};
