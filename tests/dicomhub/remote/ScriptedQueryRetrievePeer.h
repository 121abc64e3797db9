#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct T_ASC_Network;

namespace HubTest {

// A query/retrieve peer on DCMTK's association and DIMSE calls, for answers that Orthanc
// does not give (and dcmqrscp, which lists no SOP Class UID, cannot be pulled from): it
// lists the instances it is given at the study, series and image levels of the Study Root
// model, with the study's count of related instances and, when told, the series' counts.
// A C-GET either sends the matching instances' files as C-STORE sub-operations on its
// association, or is answered with success and not one sub-operation.
class ScriptedQueryRetrievePeer {
public:
    struct Listed {
        std::string Study, Series, Sop, StudyDate;
        std::string SopClass = "1.2.840.10008.5.1.4.1.1.77.1.5.1";
        std::string PatientId = "PAT-1";
        std::string File; // what a delivering C-GET sends
    };
    struct Behaviour {
        bool SeriesCounts = true;
        bool Deliver = false;
        bool StudyCounts = true;
        // A gateway that applies the Patient ID key loosely: every instance matches it.
        bool IgnorePatientId = false;
        // After the listed studies, this many more (study UIDs "9.9.<n>"), each answer
        // AnswerDelayMs after the one before, until a C-CANCEL comes.
        int ExtraStudies = 0;
        int AnswerDelayMs = 0;
        // Each delivered sub-operation's command names another instance than its data set.
        bool MisnameSubOperations = false;
        // Image-level answers name this study instead of their own (a listing that ignores
        // the study it was asked about).
        std::string ForeignImageStudy;
    };

    ScriptedQueryRetrievePeer(std::string aeTitle, std::vector<Listed> instances, Behaviour behaviour);
    ~ScriptedQueryRetrievePeer();
    ScriptedQueryRetrievePeer(const ScriptedQueryRetrievePeer&) = delete;
    ScriptedQueryRetrievePeer& operator=(const ScriptedQueryRetrievePeer&) = delete;

    int Port() const { return mPort; }
    int GetRequests() const { return mGets; }
    int Cancels() const { return mCancels; }
    int StudyAnswersSent() const { return mStudyAnswers; }

private:
    void Loop();

    std::string mAETitle;
    std::vector<Listed> mInstances;
    Behaviour mBehaviour;
    T_ASC_Network* mNet = nullptr;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<int> mGets{0};
    std::atomic<int> mCancels{0};
    std::atomic<int> mStudyAnswers{0};
    std::thread mThread;
};

} // namespace HubTest
