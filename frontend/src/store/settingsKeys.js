// The members of the agent configuration that the settings page edits, in
// the order the store's `settings` record holds them and a save sends them.
export const SETTINGS_KEYS = Object.freeze([
  'uuid',
  'friendly_name',
  'enable_timesync',
  'enable_compression',
  'disable_offline_cache',
  'offline_cache_limit',
  'virtual_nodes',
  'encoding',
  'embedded_server',
  'vnc_port',
  'vnc_password',
  'mq_address',
  'mq_port',
  'mq_token',
  'mq_tls',
  'loglevel',
  'data_logging',
])

// Members of the agent configuration that have no field on the page. The
// agent takes a configuration whole, so a save carries them back as the
// agent last reported them; leaving them out would reset them.
export const CARRIED_KEYS = Object.freeze(['mq_url', 'drop_storage', 'auto_update'])

// The whole configuration section of a snapshot: present together or not at all.
export const CONFIG_KEYS = Object.freeze([...SETTINGS_KEYS, ...CARRIED_KEYS])
