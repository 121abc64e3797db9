-- The index of retained instances, as a new file gets it; the store records the
-- version it built in PRAGMA user_version. Every SELECT of the store lists the columns
-- of dicom_instances in this order and reads the rows by position, so a new column goes
-- at the end, with an upgrade step that adds it to the files already in use.

CREATE TABLE IF NOT EXISTS dicom_instances (
    sop_instance_uid TEXT PRIMARY KEY,
    study_instance_uid TEXT NOT NULL,
    series_instance_uid TEXT NOT NULL,
    sop_class_uid TEXT,
    transfer_syntax_uid TEXT,
    modality TEXT,
    patient_id TEXT,
    patient_name TEXT,
    study_date TEXT,
    series_number INTEGER NULL,
    instance_number INTEGER NULL,
    received_utc TEXT NOT NULL,
    last_seen_utc TEXT NOT NULL,
    file_path TEXT NOT NULL,
    file_size_bytes INTEGER NOT NULL,
    content_sha256 TEXT NOT NULL,
    source_kind TEXT NOT NULL,
    source_working_name TEXT NULL,
    app_image_id TEXT NULL,
    cloud_hd_img_url TEXT NULL,
    cloud_mapping_last_seen_utc TEXT NULL,
    cloud_original_state TEXT NULL,
    retention_state TEXT NOT NULL,
    study_time TEXT NULL,
    accession_number TEXT NULL,
    study_id TEXT NULL,
    study_description TEXT NULL,
    patient_birth_date TEXT NULL,
    patient_sex TEXT NULL,
    series_description TEXT NULL,
    generated_wrapper INTEGER NOT NULL DEFAULT 0
);

-- Refused copies of a retained UID with other bytes; written for the support staff,
-- never read by the program.
CREATE TABLE IF NOT EXISTS dicom_instance_conflicts (
    conflict_id INTEGER PRIMARY KEY AUTOINCREMENT,
    sop_instance_uid TEXT NOT NULL,
    existing_content_sha256 TEXT NOT NULL,
    incoming_content_sha256 TEXT NOT NULL,
    incoming_temp_path TEXT NOT NULL,
    detected_utc TEXT NOT NULL,
    resolution_state TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_dicom_instances_study_instance_uid ON dicom_instances(study_instance_uid);
CREATE INDEX IF NOT EXISTS idx_dicom_instances_series_instance_uid ON dicom_instances(series_instance_uid);
CREATE INDEX IF NOT EXISTS idx_dicom_instances_patient_id ON dicom_instances(patient_id);
CREATE INDEX IF NOT EXISTS idx_dicom_instances_modality ON dicom_instances(modality);
CREATE INDEX IF NOT EXISTS idx_dicom_instances_received_utc ON dicom_instances(received_utc);
CREATE INDEX IF NOT EXISTS idx_dicom_instances_app_image_id ON dicom_instances(app_image_id);
CREATE INDEX IF NOT EXISTS idx_dicom_instances_study_date ON dicom_instances(study_date);
