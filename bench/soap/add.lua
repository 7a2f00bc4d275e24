-- wrk: posts one fixed SOAP 1.1 Add envelope (SOAP_BODY, set by bench/soap/run from the
-- served description's target namespace) on every request.
wrk.method = "POST"
wrk.headers["Content-Type"] = "text/xml; charset=utf-8"
wrk.headers["SOAPAction"] = "\"Calc/Add\""
wrk.body = os.getenv("SOAP_BODY")
