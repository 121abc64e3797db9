-- The storage-commitment journal, as a new file gets it; the store records the version it
-- built in PRAGMA user_version. Every SELECT of a whole row lists the columns in this
-- order and reads them by position, so a new column goes at the end, with an upgrade step
-- that adds it to the files already in use. Nothing is ever deleted from the journal.

CREATE TABLE IF NOT EXISTS storage_commitment_transactions (
    transaction_uid TEXT PRIMARY KEY,
    request_sop_class_uid TEXT NOT NULL,
    request_sop_instance_uid TEXT NOT NULL,
    requestor_ae_title TEXT NOT NULL,
    report_destination_ae_title TEXT NOT NULL,
    report_destination_host TEXT NOT NULL,
    report_destination_port INTEGER NOT NULL,
    request_received_utc TEXT NOT NULL,
    report_delivery_state TEXT NOT NULL,
    durability_policy TEXT NOT NULL DEFAULT 'local-retained',
    success_count INTEGER NOT NULL,
    failure_count INTEGER NOT NULL,
    report_attempt_count INTEGER NOT NULL,
    last_report_attempt_utc TEXT NULL,
    last_report_completed_utc TEXT NULL,
    last_report_failure_detail TEXT NULL
);

CREATE TABLE IF NOT EXISTS storage_commitment_references (
    transaction_uid TEXT NOT NULL,
    reference_index INTEGER NOT NULL,
    sop_class_uid TEXT NOT NULL,
    sop_instance_uid TEXT NOT NULL,
    commitment_state TEXT NOT NULL,
    failure_reason_code INTEGER NULL,
    failure_detail TEXT NULL,
    retained_file_path TEXT NULL,
    retained_content_sha256 TEXT NULL,
    cloud_hd_img_url TEXT NULL,
    cloud_mapping_last_seen_utc TEXT NULL,
    cloud_original_state TEXT NULL,
    PRIMARY KEY (transaction_uid, reference_index)
);

CREATE INDEX IF NOT EXISTS idx_storage_commitment_transactions_received_utc
    ON storage_commitment_transactions(request_received_utc);
CREATE INDEX IF NOT EXISTS idx_storage_commitment_transactions_state
    ON storage_commitment_transactions(report_delivery_state);
CREATE INDEX IF NOT EXISTS idx_storage_commitment_references_sop_instance_uid
    ON storage_commitment_references(sop_instance_uid);
