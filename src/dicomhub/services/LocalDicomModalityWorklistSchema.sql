-- The modality worklist cache, as a new file gets it; the store records the version in
-- PRAGMA user_version. Every SELECT of items lists the columns of mwl_worklist_items in
-- this order and reads them by position.

CREATE TABLE IF NOT EXISTS mwl_worklist_items (
    worklist_item_id TEXT PRIMARY KEY,
    location_id TEXT NOT NULL,
    source_item_id TEXT NOT NULL,
    patient_id TEXT NULL,
    patient_name TEXT NULL,
    patient_birth_date TEXT NULL,
    patient_sex TEXT NULL,
    accession_number TEXT NULL,
    requested_procedure_id TEXT NULL,
    requested_procedure_description TEXT NULL,
    scheduled_procedure_step_id TEXT NULL,
    scheduled_procedure_step_description TEXT NULL,
    scheduled_station_ae_title TEXT NULL,
    scheduled_station_name TEXT NULL,
    scheduled_performing_physician_name TEXT NULL,
    modality TEXT NULL,
    scheduled_start_utc TEXT NOT NULL,
    scheduled_start_date TEXT NULL,
    scheduled_start_time TEXT NULL,
    source_kind TEXT NOT NULL,
    source_payload_json TEXT NULL,
    last_synced_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS mwl_sync_state (
    state_key TEXT PRIMARY KEY,
    active_location_id TEXT NULL,
    source_mode TEXT NULL,
    source_detail TEXT NULL,
    last_attempt_utc TEXT NULL,
    last_success_utc TEXT NULL,
    last_failure_detail TEXT NULL,
    last_result_status TEXT NULL,
    cached_entry_count INTEGER NOT NULL DEFAULT 0,
    last_cleared_utc TEXT NULL
);

CREATE INDEX IF NOT EXISTS idx_mwl_worklist_items_location_start ON mwl_worklist_items(location_id, scheduled_start_date, scheduled_start_time);
CREATE INDEX IF NOT EXISTS idx_mwl_worklist_items_patient_id ON mwl_worklist_items(patient_id);
CREATE INDEX IF NOT EXISTS idx_mwl_worklist_items_modality ON mwl_worklist_items(modality);
