#include "StandIns.h"

namespace Kavrel::Tools {
namespace {

using Test::CertificateKey;
using Test::CertificateTemplate;

// The day dates are given as YYYYMMDD, and midnight UTC is appended. For example "20091014"
// becomes "20091014000000Z". The serial is kept as hex text.
CertificateTemplate Template(std::vector<std::pair<std::string, std::string>> subject, const char* serial,
                     const char* from, const char* to, CertificateKey key) {
  CertificateTemplate model;
  model.subject = std::move(subject);
  model.serialHex = serial;
  model.notBefore = std::string(from) + "000000Z";
  model.notAfter = std::string(to) + "000000Z";
  model.key = key;
  return model;
}

}  // namespace

const std::vector<StandIn>& StandIns() {
  using K = CertificateKey;
  // Built once, on first call, and shared by every later caller.
  static const std::vector<StandIn> kStandIns = {
      // The built-in set (resources of type CERT).
      {"ROOT_CA", "",
       Template({{"C", "CN"}, {"O", "NCC"}, {"CN", "NCC ROOT CA"}}, "1001", "20091014", "20491004", K::Rsa2048)},
      {"OPERATIONCA", "ROOT_CA",
       Template({{"C", "CN"}, {"O", "NCC"}, {"CN", "NCC OPERATION CA"}}, "1002", "20091021", "20391014",
            K::Rsa2048)},
      {"TESTROOTCA", "",
       Template({{"C", "CN"}, {"O", "NRCAC"}, {"CN", "testROOTCA"}}, "1003", "20140715", "20440707", K::Sm2)},
      {"NXYSM2CACHILDTEST", "TESTROOTCA",
       Template({{"C", "CN"}, {"O", "RCBFCCSM2TEST"}, {"CN", "NXYSM2CACHILDTEST"}}, "1004", "20190909",
            "20240907", K::Sm2)},
      {"ROOTCA", "",
       Template({{"C", "CN"}, {"O", "NRCAC"}, {"CN", "ROOTCA"}}, "1005", "20120714", "20420707", K::Sm2)},
      {"RCBFCCSM2CACHILD", "ROOTCA",
       Template({{"C", "CN"}, {"O", "RCBFCC SM2"}, {"CN", "RCBFCC SM2 CACHILD"}}, "1006", "20190912", "20390907",
            K::Sm2)},
      {"ROOTCA_RSA_170805", "",
       Template({{"C", "CN"}, {"CN", "RootCA_RSA_170805"}}, "1007", "20170805", "20470301", K::Rsa1024)},
      {"SUBCA_RSA_170804", "ROOTCA_RSA_170805",
       Template({{"C", "CN"}, {"CN", "SubCA_RSA_170804"}}, "1008", "20170805", "20420327", K::Rsa2048)},
      // The CFCA set (the "cfca" kind's data), with the real serial numbers.
      {"CFCA_ROOT_CA", "",
       Template({{"C", "CN"}, {"O", "CFCA Root CA"}}, "39446898", "20000612", "20200612", K::Rsa1024)},
      {"CFCA_POLICY_CA", "CFCA_ROOT_CA",
       Template({{"C", "CN"}, {"O", "CFCA Policy CA"}}, "394468AB", "20000612", "20200612", K::Rsa1024)},
      {"CFCA_OPERATION_CA", "CFCA_POLICY_CA",
       Template({{"C", "CN"}, {"O", "CFCA Operation CA"}}, "39448BB9", "20000612", "20200612", K::Rsa1024)},
      {"CFCA_OPERATION_CA1", "CFCA_ROOT_CA",
       Template({{"C", "CN"}, {"O", "CFCA Operation CA1"}}, "39448A6D", "20030828", "20200612", K::Rsa1024)},
      {"CFCA_OPERATION_CA2", "CFCA_ROOT_CA",
       Template({{"C", "CN"}, {"O", "CFCA Operation CA2"}}, "39449877", "20041206", "20191120", K::Rsa1024)},
  };
  return kStandIns;
}

}  // namespace Kavrel::Tools
